/*
 * Turns a shared secret into a repeatable Ed25519 identity and uses it to answer a challenge.
 * derive() makes a 32-byte seed from the secret, and the public key of that seed gives the rid.
 * signChallenge() and verify() both build their bytes through listenMessage(), so signer and
 * checker must agree on its exact layout.
 */
#include "core/Relay/RelayKeys.h"

#include "core/Protocol/KeyLabels.h"
#include "platform/Crypto/Base64.h"
#include "platform/Crypto/Crypto.h"

namespace kestrune {

RelayKeys::~RelayKeys() { crypto::wipe(seed); }

std::optional<RelayKeys> RelayKeys::derive(std::span<const std::uint8_t> psk) {
    if (psk.empty()) return std::nullopt;
    auto okm = crypto::hkdfSha256(psk, crypto::bytesOf(KeyLabels::relaySalt), crypto::bytesOf(KeyLabels::relaySeedInfo),
                                  32);
    if (!okm || okm->size() != 32) return std::nullopt;
    auto key = ed25519::PrivateKey::fromSeed(*okm);
    if (!key) {
        // The destructor wipes only the seed member, so this local copy has to be wiped on the
        // failure path as well.
        crypto::wipe(*okm);
        return std::nullopt;
    }
    RelayKeys keys;
    keys.signingKey = *key;
    std::copy(okm->begin(), okm->end(), keys.seed.begin());
    crypto::wipe(*okm);
    keys.publicKey = key->publicKey();
    keys.rid = ridForPublicKey(keys.publicKey);
    return keys;
}

std::string RelayKeys::ridForPublicKey(std::span<const std::uint8_t> publicKey) {
    std::vector<std::uint8_t> input(KeyLabels::relayIdLabel.begin(), KeyLabels::relayIdLabel.end());
    input.insert(input.end(), publicKey.begin(), publicKey.end());
    auto digest = crypto::sha256(input);
    // Half of the 32-byte digest is kept, so a rid is 32 hex digits long.
    return crypto::hex(std::span<const std::uint8_t>(digest.data(), 16));
}

std::vector<std::uint8_t> RelayKeys::listenMessage(std::string_view rid, std::string_view nonce) {
    std::string text;
    text.reserve(KeyLabels::relayListenLabel.size() + rid.size() + nonce.size() + 2);
    // The newlines mark where each part ends: without them, rid "ab" with nonce "c" would give the
    // same bytes as rid "a" with nonce "bc".
    text.append(KeyLabels::relayListenLabel).append(1, '\n').append(rid).append(1, '\n').append(nonce);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

bool RelayKeys::verify(std::string_view rid, std::string_view nonce, std::span<const std::uint8_t> publicKey,
                       std::span<const std::uint8_t> signature) {
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    // A good signature proves only that the sender holds some key; this check ties that key to the
    // claimed rid.
    if (ridForPublicKey(publicKey) != rid) return false;
    return ed25519::verify(publicKey, listenMessage(rid, nonce), signature);
}

std::optional<std::string> RelayKeys::signChallenge(std::string_view nonce) const {
    auto signature = signingKey.sign(listenMessage(rid, nonce));
    if (!signature) return std::nullopt;
    // verify() takes the raw 64 bytes, so this text must be decoded before it is passed there.
    return base64::encodeUrl(*signature);
}

}  // namespace kestrune
