/*
 * Pins down the values that the desktop, the phone and the relay must compute alike: verification
 * codes, nonces, length prefixes, key labels and device keys. Fixed vectors catch a change that
 * both sides of a round trip would hide, because it would break agreement with the other
 * implementations. The remaining tests mark the limits of accepted input, where the functions
 * return no value instead of a code or key.
 */
#include "core/Access/DeviceKey.h"
#include "core/Access/VerificationCode.h"
#include "core/Protocol/KeyLabels.h"
#include "platform/Crypto/Base64.h"
#include "platform/Crypto/Crypto.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kestrune {
namespace {

// Counts up in bytes, so `from + count` should stay within 256 if the values are to be distinct.
std::vector<uint8_t> range(int from, int count) {
    std::vector<uint8_t> out(static_cast<size_t>(count));
    std::iota(out.begin(), out.end(), static_cast<uint8_t>(from));
    return out;
}

// The key 00 01 .. 1f and the two nonces a0..af (phone) and b0..bf (desktop).
const std::vector<uint8_t> psk = range(0, 32);
const std::string phoneNonce = "oKGio6SlpqeoqaqrrK2urw";
const std::string macNonce = "sLGys7S1tre4ubq7vL2-vw";

TEST(VerificationCode, VectorsSharedWithThePhone) {
    // Computed independently (Python hmac) from the label "kestrune-verify-v1"; the first four MAC bytes
    // are given so a phone implementation can check its truncation too.
    struct Case {
        std::string deviceId;
        std::string phoneNonce;
        const char* code;
        const char* note;
    };
    // The first four MAC bytes are read big-endian, the top bit is cleared, and the last six
    // decimal digits are kept with leading zeros. 0x2bc0cdb4 is 734055860, giving 055860;
    // 0x95a2cffc becomes 0x15a2cffc, which is 362991612, giving 991612.
    const Case cases[] = {
        {"phone-0123456789abcdef", phoneNonce, "055860", "MAC 2bc0cdb4; a leading zero"},
        {"device-00003-abcdefgh", phoneNonce, "991612", "MAC 95a2cffc; high bit set and masked off"},
        {"device-00009-abcdefgh", phoneNonce, "015795", "MAC d3af94b3"},
        {"phone-0123456789abcdef", base64::encodeUrl(range(0, 64)), "514455", "64-byte phone nonce"},
        {std::string(70000, 'x'), phoneNonce, "773036", "id cut to 65535 bytes after the length ff ff"},
        {std::string(65535, 'x'), phoneNonce, "773036", "the same code as the cut id"},
    };
    for (const auto& c : cases) {
        auto code = VerificationCode::derive(psk, c.deviceId, c.phoneNonce, macNonce);
        ASSERT_TRUE(code) << c.note;
        EXPECT_EQ(*code, c.code) << c.note;
    }
}

TEST(VerificationCode, AnyChangedInputChangesTheCode) {
    auto base = VerificationCode::derive(psk, "phone-0123456789abcdef", phoneNonce, macNonce);
    ASSERT_TRUE(base);
    EXPECT_EQ(VerificationCode::derive(psk, "phone-0123456789abcdef", phoneNonce, macNonce), base);
    auto otherKey = psk;
    // Flips a single bit of the last key byte, so a derivation that used only part of the key
    // would be caught.
    otherKey[31] ^= 1;
    EXPECT_NE(VerificationCode::derive(otherKey, "phone-0123456789abcdef", phoneNonce, macNonce), base);
    EXPECT_NE(VerificationCode::derive(psk, "phone-0123456789abcdeF", phoneNonce, macNonce), base);
    // The 22nd character carries just the last two bits of the nonce. Changing w to A turns the
    // final byte af into ac, and in the next check bf into bc.
    EXPECT_NE(VerificationCode::derive(psk, "phone-0123456789abcdef", "oKGio6SlpqeoqaqrrK2urA", macNonce), base);
    EXPECT_NE(VerificationCode::derive(psk, "phone-0123456789abcdef", phoneNonce, "sLGys7S1tre4ubq7vL2-vA"), base);
    // Swapping the nonces is a different message.
    EXPECT_NE(VerificationCode::derive(psk, "phone-0123456789abcdef", macNonce, phoneNonce), base);
}

TEST(VerificationCode, NoCodeWithoutKeyOrWithBadNonces) {
    EXPECT_FALSE(VerificationCode::derive({}, "phone-0123456789abcdef", phoneNonce, macNonce));
    // Decoded nonces of 16 to 64 bytes are accepted, so 15 and 65 bytes lie just outside.
    const std::string bad[] = {
        base64::encodeUrl(range(0, 15)),  // too short
        base64::encodeUrl(range(0, 65)),  // too long
        "oKGio6SlpqeoqaqrrK2ur!",         // not base64url
        "oKGio6SlpqeoqaqrrK2urw===",      // too much padding
        "",
    };
    for (const auto& nonce : bad) {
        // Each bad nonce is tried in both positions, with a good one in the other, so neither
        // check can stand in for the other.
        EXPECT_FALSE(VerificationCode::derive(psk, "id", nonce, macNonce)) << nonce;
        EXPECT_FALSE(VerificationCode::derive(psk, "id", phoneNonce, nonce)) << nonce;
    }
}

TEST(VerificationCode, NoncesDecodeFromBase64UrlWithOptionalPadding) {
    EXPECT_EQ(VerificationCode::decodeNonce(phoneNonce), range(0xa0, 16));
    EXPECT_EQ(VerificationCode::decodeNonce(phoneNonce + "=="), range(0xa0, 16));
    // The "-" belongs to the URL alphabet; standard base64 has "+" in its place, so a decoder for
    // that alphabet would refuse this nonce.
    EXPECT_EQ(VerificationCode::decodeNonce(macNonce), range(0xb0, 16));  // holds a "-"
    EXPECT_EQ(VerificationCode::decodeNonce(base64::encodeUrl(range(0, 64)))->size(), 64u);

    auto made = VerificationCode::makeNonce();
    // 16 bytes are 128 bits, which need 22 characters of six bits each when no padding is written.
    EXPECT_EQ(made.size(), 22u);
    EXPECT_EQ(made.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(VerificationCode::decodeNonce(made)->size(), 16u);
    EXPECT_NE(VerificationCode::makeNonce(), made);
}

TEST(VerificationCode, LengthPrefixIsBigEndianAndCapped) {
    const uint8_t three[] = {7, 8, 9};
    EXPECT_EQ(VerificationCode::lengthPrefixed(three), (std::vector<uint8_t>{0, 3, 7, 8, 9}));
    // An empty field still gets its two length bytes, so it stays distinguishable from a field
    // that was left out.
    EXPECT_EQ(VerificationCode::lengthPrefixed({}), (std::vector<uint8_t>{0, 0}));
    std::vector<uint8_t> big(70000, 1);
    auto prefixed = VerificationCode::lengthPrefixed(big);
    // Two length bytes can express at most 65535, so the data is cut to that size. The length
    // written is that of the cut data and not 70000.
    EXPECT_EQ(prefixed.size(), 2u + 65535u);
    EXPECT_EQ(prefixed[0], 0xff);
    EXPECT_EQ(prefixed[1], 0xff);
}

TEST(KeyLabels, VectorsSharedWithThePhoneAndTheRelay) {
    using crypto::bytesOf;
    // The label goes into the MAC, so changing its text would change every code and break
    // agreement with the phone.
    EXPECT_EQ(KeyLabels::verificationCode, "kestrune-verify-v1");
    // HKDF-SHA256(key 00..1f, salt, info) -> the 32-byte relay seed.
    auto seed = crypto::hkdfSha256(psk, bytesOf(KeyLabels::relaySalt), bytesOf(KeyLabels::relaySeedInfo), 32);
    ASSERT_TRUE(seed);
    EXPECT_EQ(crypto::hex(*seed), "7561ec4d4a10eaebdade7a83f416ef157574a7f449c7e79df69c396bd6b151a0");
    // The relay id of an all-zero public key: first 16 bytes of SHA-256(ridLabel || key).
    std::vector<uint8_t> input(KeyLabels::relayIdLabel.begin(), KeyLabels::relayIdLabel.end());
    // The label must come first with the 32 key bytes directly behind it; there is no length
    // prefix or separator in this hash.
    input.resize(input.size() + 32, 0);
    auto digest = crypto::sha256(input);
    EXPECT_EQ(crypto::hex(std::span(digest).first(16)), "38adb762606da8b114fdbddbc623bf4f");
    EXPECT_EQ(KeyLabels::relayListenLabel, "kestrune-relay-listen-v1");
}

TEST(DeviceKey, MadeOnlyForPlainIdsOf16To64Characters) {
    EXPECT_EQ(DeviceKey::forDeviceId("ABCDEFGHIJKLMNOP"),
              "e7e8b89c2721d290cc5f55425491ecd6831355e91063f20b39c22f9ec6a71f91");
    // The table brackets the limits at 15/16 and 64/65 characters. The last entry gives its
    // length, 17, explicitly: without it the string would end before the zero byte and become a
    // valid id of 16 letters.
    const std::pair<std::optional<std::string>, bool> table[] = {
        {std::nullopt, false},
        {std::string(15, 'a'), false},
        {std::string(16, 'a'), true},
        {std::string(64, 'Z'), true},
        {std::string(65, 'a'), false},
        {"abcdefghijklmnop.", false},
        {"abcdefgh ijklmnop", false},
        {"abcdefgh-ijkl_mnop09", true},
        {"abcdefghijklmnopé", false},
        {std::string("abcdefghijklmnop\0", 17), false},
    };
    for (const auto& [id, valid] : table) {
        auto key = DeviceKey::forDeviceId(id);
        EXPECT_EQ(key.has_value(), valid) << id.value_or("<none>");
        if (key) {
            EXPECT_EQ(key->size(), 64u);
            // Searching for a character outside the set also rules out upper-case hex, which would
            // compare as a different key.
            EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kestrune
