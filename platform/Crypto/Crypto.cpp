/*
 * Wraps OpenSSL's digest, MAC, key derivation and random calls behind spans and value results,
 * next to hexadecimal conversion, a comparison and an erase. The functions share no changing state
 * and need no order of calls. Empty keys, salts and infos are passed with a real pointer and
 * length 0, and sizes are held against INT_MAX where OpenSSL takes an int.
 */
#include "platform/Crypto/Crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace kestrune::crypto {

Digest sha256(std::span<const uint8_t> data) {
    Digest out{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

Digest hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
    Digest out{};
    unsigned int length = 0;
    static const uint8_t emptyKey = 0;
    // HMAC() treats a null key as "reuse the previous key"; give it a real pointer for an empty key.
    const void* keyData = key.empty() ? static_cast<const void*>(&emptyKey) : key.data();
    if (key.size() > static_cast<size_t>(INT_MAX)) return out;
    HMAC(EVP_sha256(), keyData, static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length);
    return out;
}

std::optional<Bytes> hkdfSha256(std::span<const uint8_t> inputKey, std::span<const uint8_t> salt,
                                std::span<const uint8_t> info, size_t length) {
    // HKDF's expand step numbers its 32-byte blocks with a single byte, so 255 blocks, 8160 bytes,
    // is the most it can give. Zero is refused as well.
    if (length == 0 || length > 255 * 32) return std::nullopt;
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
    if (!kdf) return std::nullopt;
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
    if (!ctx) return std::nullopt;
    char digestName[] = "SHA256";
    // OpenSSL's parameter API takes non-const pointers but does not write through them.
    auto mut = [](std::span<const uint8_t> s) { return const_cast<uint8_t*>(s.data()); };
    static uint8_t empty = 0;
    // The entries hold pointers to the caller's bytes and to the locals above, not copies, so all
    // of these must outlive the derive call. The end entry stops OpenSSL's walk over the array.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, inputKey.empty() ? &empty : mut(inputKey),
                                          inputKey.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.empty() ? &empty : mut(salt), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.empty() ? &empty : mut(info), info.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return std::nullopt;
    return out;
}

std::optional<Bytes> randomBytes(size_t count) {
    Bytes out(count);
    if (count == 0) return out;
    if (count > static_cast<size_t>(INT_MAX)) return std::nullopt;
    if (RAND_bytes(out.data(), static_cast<int>(count)) != 1) return std::nullopt;
    return out;
}

std::string hex(std::span<const uint8_t> data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(data.size() * 2);
    for (size_t i = 0; i < data.size(); ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0F];
    }
    return out;
}

namespace {
// The value of one digit, or -1 for any other character: 'c' gives 99 - 97 + 10 = 12.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<Bytes> fromHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int high = hexValue(text[2 * i]);
        int low = hexValue(text[2 * i + 1]);
        // Tested before the two halves are joined, so a -1 never reaches the output. For "4f",
        // high is 4 and low is 15, giving 4 << 4 | 15 = 79.
        if (high < 0 || low < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return out;
}

bool equalConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    // A length mismatch answers at once; only the contents of equally long strings go through the
    // constant-time comparison.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<uint8_t> data) {
    // Unlike a plain memset, OPENSSL_cleanse is not optimised away when the buffer is never read
    // again.
    if (!data.empty()) OPENSSL_cleanse(data.data(), data.size());
}

}  // namespace kestrune::crypto
