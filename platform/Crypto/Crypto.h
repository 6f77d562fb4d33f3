#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::crypto {

using Bytes = std::vector<uint8_t>;
using Digest = std::array<uint8_t, 32>;

// Views text as its bytes (no copy), for hashing strings.
inline std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// SHA-256 of data.
Digest sha256(std::span<const uint8_t> data);

// HMAC-SHA256 of data under key (any key length, empty included).
Digest hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data);

// HKDF-SHA256 (extract and expand) giving length bytes; nothing when length exceeds 255 * 32
// or the library fails.
std::optional<Bytes> hkdfSha256(std::span<const uint8_t> inputKey, std::span<const uint8_t> salt,
                                std::span<const uint8_t> info, size_t length);

// count bytes from the system's cryptographically secure generator; nothing when it fails.
std::optional<Bytes> randomBytes(size_t count);

// Lowercase hexadecimal digits, two per byte.
std::string hex(std::span<const uint8_t> data);

// Reads an even number of hexadecimal digits (either case); nothing on any other character.
std::optional<Bytes> fromHex(std::string_view text);

// Compares two byte strings in time independent of where they differ.
bool equalConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Overwrites bytes that held secret material.
void wipe(std::span<uint8_t> data);

}  // namespace kestrune::crypto
