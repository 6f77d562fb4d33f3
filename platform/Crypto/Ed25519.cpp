/*
 * Signs and verifies Ed25519 messages through OpenSSL's EVP interface. A seed becomes a key object
 * once, together with its public half, and each signature or check then runs in a digest context
 * of its own, so calls leave nothing behind for one another.
 */
#include "platform/Crypto/Ed25519.h"

#include <openssl/evp.h>

namespace kestrune::ed25519 {

std::optional<PrivateKey> PrivateKey::fromSeed(std::span<const std::uint8_t> seed) {
    if (seed.size() != 32) return std::nullopt;
    EVP_PKEY* raw = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    if (raw == nullptr) return std::nullopt;
    PrivateKey key;
    // From here the shared pointer owns the key object, so the early return below frees it too.
    key.key_ = std::shared_ptr<EVP_PKEY>(raw, EVP_PKEY_free);
    size_t length = key.publicKey_.size();
    if (EVP_PKEY_get_raw_public_key(raw, key.publicKey_.data(), &length) != 1 || length != key.publicKey_.size())
        return std::nullopt;
    return key;
}

std::optional<Signature> PrivateKey::sign(std::span<const std::uint8_t> message) const {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // A default-constructed PrivateKey holds no key object and gives no signature.
    if (!context || !key_) return std::nullopt;
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL accepts it only
    // through the one-shot EVP_DigestSign, not in update steps.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1) return std::nullopt;
    Signature signature{};
    size_t length = signature.size();
    if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
        length != signature.size())
        return std::nullopt;
    return signature;
}

bool verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()), EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context) return false;
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Compared with 1 because a bad signature gives 0 and other errors can give a negative value,
    // which would count as true.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace kestrune::ed25519
