/*
 * Makes and reads nonces and derives the six-digit code from the pairing key, the device id and
 * both nonces. derive() decodes the nonces first, so it hashes their bytes and not their text,
 * then builds one message and reduces its HMAC to decimal digits. Both sides must build the
 * message byte for byte alike to show the same code.
 */
#include "core/Access/VerificationCode.h"

#include "core/Protocol/KeyLabels.h"
#include "platform/Crypto/Base64.h"
#include "platform/Crypto/Crypto.h"

#include <cstdio>
#include <random>

namespace kestrune::VerificationCode {

std::string makeNonce() {
    auto bytes = crypto::randomBytes(16);
    if (!bytes) {
        // The secure generator failed: fall back to the default generator, byte by byte.
        std::random_device device;
        std::mt19937 generator(device());
        std::uniform_int_distribution<int> byte(0, 255);
        bytes.emplace(16);
        for (auto& b : *bytes) b = static_cast<uint8_t>(byte(generator));
    }
    return base64::encodeUrl(*bytes);
}

std::optional<std::vector<uint8_t>> decodeNonce(std::string_view text) {
    std::string standard(text);
    // Maps the URL alphabet to the standard one, then restores the padding: a 22-character nonce
    // gets two '=' to reach 24.
    for (char& c : standard) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (standard.size() % 4 != 0) standard.push_back('=');
    auto bytes = base64::decode(standard);
    if (!bytes || bytes->size() < 16 || bytes->size() > 64) return std::nullopt;
    return bytes;
}

std::vector<uint8_t> lengthPrefixed(std::span<const uint8_t> bytes) {
    // 65535 is the largest length two bytes can hold; longer input is cut. A 300-byte input
    // (0x012C) starts with 01 2C.
    size_t length = std::min<size_t>(bytes.size(), 65535);
    std::vector<uint8_t> out;
    out.reserve(2 + length);
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    return out;
}

std::optional<std::string> derive(std::span<const uint8_t> psk, std::string_view deviceId,
                                  std::string_view phoneNonce, std::string_view macNonce) {
    if (psk.empty()) return std::nullopt;
    auto phone = decodeNonce(phoneNonce);
    if (!phone) return std::nullopt;
    auto mac = decodeNonce(macNonce);
    if (!mac) return std::nullopt;

    std::vector<uint8_t> message(KeyLabels::verificationCode.begin(), KeyLabels::verificationCode.end());
    // The prefixes keep the boundaries apart: without them "ab","c" and "a","bc" would give the
    // same message. The label goes in without a prefix, and the order of the parts affects the
    // code.
    for (auto part : {lengthPrefixed(crypto::bytesOf(deviceId)), lengthPrefixed(*phone), lengthPrefixed(*mac)})
        message.insert(message.end(), part.begin(), part.end());

    auto mac256 = crypto::hmacSha256(psk, message);
    // The widening comes before the shift because a byte promotes to signed int, where a shift by
    // 24 could reach the sign bit.
    uint32_t n = uint32_t(mac256[0]) << 24 | uint32_t(mac256[1]) << 16 | uint32_t(mac256[2]) << 8 | mac256[3];
    // For n = 0x80000007 the mask leaves 7, and the zero padding below turns it into "000007".
    uint32_t code = (n & 0x7FFFFFFFu) % 1000000u;
    char text[16];
    std::snprintf(text, sizeof text, "%06u", code);
    return std::string(text);
}

}  // namespace kestrune::VerificationCode
