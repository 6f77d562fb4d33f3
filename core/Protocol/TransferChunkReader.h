#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune {

// The fields of one transferChunk control message, the Base64 text a view into the frame's body.
struct TransferChunkView {
    int64_t id = 0;
    int64_t seq = 0;
    std::string_view b64;
};

// Reads a transferChunk straight from a control frame's body, without building a JSON tree, when the body
// is written the plain way every sender writes it: one flat object whose only keys are "b64", "id", "seq"
// and "type", each once and in any order, with JSON white space anywhere between tokens; "type" exactly
// "transferChunk"; "id" and "seq" plain integers of at most 18 digits; "b64" printable ASCII without
// escapes. Any other body gives nothing and is left to the general decoder, which reads every form; for
// the bodies read here both give the same message.
namespace TransferChunkReader {

std::optional<TransferChunkView> read(std::string_view body);

}  // namespace TransferChunkReader

}  // namespace kestrune
