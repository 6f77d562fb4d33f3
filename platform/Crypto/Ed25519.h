#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

typedef struct evp_pkey_st EVP_PKEY;

namespace kestrune::ed25519 {

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// An Ed25519 private key (RFC 8032) made from its 32-byte seed. Copies share the same key object.
class PrivateKey {
public:
    // Nothing when the seed is not 32 bytes or the library refuses it.
    static std::optional<PrivateKey> fromSeed(std::span<const std::uint8_t> seed);

    const PublicKey& publicKey() const { return publicKey_; }
    // The 64-byte signature over message; nothing when the library fails.
    std::optional<Signature> sign(std::span<const std::uint8_t> message) const;

private:
    std::shared_ptr<EVP_PKEY> key_;
    PublicKey publicKey_{};
};

// True when publicKey is a valid 32-byte key and signature a valid 64-byte signature of message by it.
bool verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature);

}  // namespace kestrune::ed25519
