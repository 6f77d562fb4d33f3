#pragma once

#include "platform/Image/QrCode.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// What the pairing QR code tells the phone: where the host is, the port, the pairing secret and, when
// the relay is enabled, the relay's base URL. The phone reads the same JSON form, so it is fixed.
struct PairingPayload {
    std::int64_t v = 1;
    std::string host;
    std::uint16_t port = 0;
    std::string token;  // the secret in base64url without "="
    std::optional<std::vector<std::string>> hosts;
    std::optional<std::string> relay;

    // The bytes of token, or nothing when it does not decode.
    std::optional<std::vector<std::uint8_t>> secret() const;

    // Compact JSON, keys sorted ("host", "hosts", "port", "relay", "token", "v"), "/" written as "\/",
    // absent values left out. Empty when a text is not valid UTF-8.
    std::string encodeJson() const;
    // Reads any key order; "v", "host", "port" (0-65535) and "token" are required with their JSON types.
    static std::optional<PairingPayload> decodeJson(std::string_view json);

    bool operator==(const PairingPayload&) const = default;
};

// base64url as the pairing link uses it: no "=" on writing; on reading, "=" is added back as needed.
namespace Base64URL {
std::string encode(std::span<const std::uint8_t> data);
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);
}  // namespace Base64URL

namespace Pairing {

// The pairing secret: 32 random bytes shared with the phone through the pairing link. They are the TLS
// pre-shared key, the verification-code key and the seed material of the relay keys.
inline constexpr size_t secretLength = 32;
inline constexpr const char* keychainService = "com.kestrune.companion.pairing";
inline constexpr const char* keychainAccount = "snnmj-ccdiggy-adg-h0";

// The link's scheme, and the older scheme the parser still accepts.
inline constexpr std::string_view scheme = "varno";
inline constexpr std::string_view legacySchemes[] = {"kestrune"};
inline constexpr std::string_view linkPrefix = "varno://pair?payload=";

// A new secret from the system's secure generator; nothing when it fails (there is no fallback).
std::optional<std::vector<uint8_t>> generateSecret();

// The payload JSON for the link: primary host trimmed, fallbacks cleaned against it (at most 6), the
// secret as a token, the relay's base URL when given. Empty when the payload cannot be encoded.
std::string makePayloadJSON(std::string_view host, std::uint16_t port, std::span<const std::uint8_t> secret,
                            const std::vector<std::string>& hosts, const std::optional<std::string>& relay);

// "varno://pair?payload=" followed by the payload JSON in base64url.
std::string makeDeepLink(std::string_view host, std::uint16_t port, std::span<const std::uint8_t> secret,
                         const std::vector<std::string>& hosts, const std::optional<std::string>& relay);

// Reads a pairing link (scheme "varno" or a legacy one, case as written; host or path "pair"; the first
// "payload" query item). Nothing for anything malformed.
std::optional<PairingPayload> parseDeepLink(std::string_view link);

// The link as a QR code (level M), each module scale x scale pixels; nothing when it does not fit.
// The application uses a scale of 9.
std::optional<QrImage> qrImage(std::string_view text, int scale);

}  // namespace Pairing

}  // namespace kestrune
