#pragma once

#include "core/Protocol/Message.h"
#include "core/Protocol/MessageError.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::MessageCodec {

// The message as compact JSON with sorted keys, absent fields left out and null never written.
// Throws MessageError::badJSON for `unknown` and for a number that is not finite. Text that is not valid
// UTF-8 is written with U+FFFD in its place.
std::string encode(const Message& message);

// The message in the body of one control frame. Throws MessageError. A type this machine does not know
// gives msg::Unknown and is not an error. A file chunk written the plain way is read without building a
// JSON tree (see TransferChunkReader); every other body goes through decodeTree.
Message decode(std::string_view body);
Message decode(std::span<const uint8_t> body);

// As decode, for a received body its owner can give up. A file chunk read the plain way takes the body
// through `keep` and views its text in place of a copy; for every other message the body stays with the
// caller, as it was. `keep` shares the body with the message (and with whoever the message is handed to).
using BodyKeeping = std::function<std::shared_ptr<const std::vector<uint8_t>>(std::vector<uint8_t>&&)>;
Message decode(std::vector<uint8_t>& body, const BodyKeeping& keep);

// The general decoder: parses the whole body as JSON and reads the message from the tree. For every body
// it gives what decode gives; decode is checked against it.
Message decodeTree(std::string_view body);

// Serialises an object built elsewhere (an `apps.icon` or `transferChunk` object) with the same rules
// as encode. Throws MessageError::badJSON for a number that is not finite.
std::string serialize(const nlohmann::json& object);

// One element of `welcome`'s "displays": "id", "w" and "h" must be integers, "scale" defaults to 1.0.
std::optional<DisplayInfo> parseDisplayInfo(const nlohmann::json& object);

}  // namespace kestrune::MessageCodec
