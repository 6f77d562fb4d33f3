#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::VerificationCode {

// A new desktop nonce: 16 random bytes in base64url without padding (22 characters).
std::string makeNonce();

// A nonce's bytes: base64url (padding optional) of 16 to 64 bytes; nothing otherwise.
std::optional<std::vector<uint8_t>> decodeNonce(std::string_view text);

// A 2-byte big-endian length L = min(size, 65535), then the first L bytes.
std::vector<uint8_t> lengthPrefixed(std::span<const uint8_t> bytes);

// The six-digit code both sides show: HMAC-SHA256 under the pairing key over the label, the device id
// and both nonces, each length-prefixed; the first four bytes, high bit cleared, modulo 1 000 000.
// Nothing for an empty key or a nonce that does not decode.
std::optional<std::string> derive(std::span<const uint8_t> psk, std::string_view deviceId,
                                  std::string_view phoneNonce, std::string_view macNonce);

}  // namespace kestrune::VerificationCode
