#pragma once

#include "core/Protocol/Message.h"
#include "core/Protocol/MessageError.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

// The six action and apps messages on their own: "input.action", "apps.subscribe", "apps.list",
// "apps.iconReq", "apps.icon" and "apps.activate". Their keys are described with every other message's in
// MessageDescriptions.h, so these give exactly what MessageCodec gives for them.
namespace kestrune::ActionAppsMessageCodec {

inline constexpr std::array<std::string_view, 6> types = {
    "input.action", "apps.subscribe", "apps.list", "apps.iconReq", "apps.icon", "apps.activate"};

// Whether the wire type is one of the six.
bool handles(std::string_view type);

// The JSON object of one of the six messages, "type" included. Throws MessageError::badJSON
// ("not a shortcut/apps message: <type>") for any other message.
nlohmann::json encode(const Message& message);

// Builds one of the six from its type and parsed object. Throws MessageError::missingField, or badJSON
// for a type outside the six.
Message decode(std::string_view type, const nlohmann::json& object);

// One `apps.list` element, or nothing when "id" is not a non-empty string or "name" is not a string.
std::optional<AppEntry> parseAppEntry(const nlohmann::json& object);

}  // namespace kestrune::ActionAppsMessageCodec
