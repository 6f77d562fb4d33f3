#pragma once

#include "platform/Crypto/Ed25519.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The host's identity on the relay, derived from the pairing secret: an Ed25519 key and the relay id
// that names it. The seed and the signing key are secret: never logged, shown or stored.
struct RelayKeys {
    std::array<std::uint8_t, 32> seed{};
    ed25519::PublicKey publicKey{};
    std::string rid;  // 32 lower-case hexadecimal characters
    ed25519::PrivateKey signingKey;

    // Nothing for an empty secret or when the key cannot be made.
    static std::optional<RelayKeys> derive(std::span<const std::uint8_t> psk);

    // The first 16 bytes of SHA-256(ridLabel || publicKey) in lower-case hexadecimal.
    static std::string ridForPublicKey(std::span<const std::uint8_t> publicKey);
    // listenLabel, "\n", rid, "\n", then the nonce exactly as received.
    static std::vector<std::uint8_t> listenMessage(std::string_view rid, std::string_view nonce);
    // The relay's check: rid belongs to publicKey and signature is valid over the listen message.
    static bool verify(std::string_view rid, std::string_view nonce, std::span<const std::uint8_t> publicKey,
                       std::span<const std::uint8_t> signature);

    // The signature of the listen message for this rid and nonce, in base64url without padding.
    std::optional<std::string> signChallenge(std::string_view nonce) const;

    ~RelayKeys();
    RelayKeys() = default;
    RelayKeys(const RelayKeys&) = default;
    RelayKeys& operator=(const RelayKeys&) = default;
    RelayKeys(RelayKeys&&) = default;
    RelayKeys& operator=(RelayKeys&&) = default;
};

}  // namespace kestrune
