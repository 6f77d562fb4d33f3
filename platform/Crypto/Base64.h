#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::base64 {

// Standard base64 (RFC 4648 section 4) with "=" padding.
std::string encode(std::span<const uint8_t> data);

// The length of the standard encoding of `length` bytes, and the encoding written straight into `out`,
// which has room for it: for a writer that builds a message around the text without another copy.
constexpr std::size_t encodedLength(std::size_t length) { return (length + 2) / 3 * 4; }
void encodeInto(std::span<const uint8_t> data, char* out);

// base64url (RFC 4648 section 5): "-" and "_" in place of "+" and "/", no "=" padding.
std::string encodeUrl(std::span<const uint8_t> data);

// Strict standard base64: the length is a multiple of 4, only the alphabet, and at most two "="
// at the very end. Anything else (white space included) gives nothing.
std::optional<std::vector<uint8_t>> decode(std::string_view text);

// The same decoding into `out`, which is resized to the decoded length and keeps its capacity from
// call to call: a reader that decodes one piece after another reuses one buffer. False (and `out`
// left with unspecified contents) when the text is not strict standard base64.
bool decodeInto(std::string_view text, std::vector<uint8_t>& out);

}  // namespace kestrune::base64
