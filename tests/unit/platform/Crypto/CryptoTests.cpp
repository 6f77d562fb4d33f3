/*
 * Checks hashing, keyed hashing, key derivation, random bytes, hex and Base64 against published
 * vectors and malformed input. Digests are compared as lowercase hex text and many inputs are
 * written as hex, so the hex functions carry the other crypto cases. Decoders report bad input
 * through a result that tests as false, while empty input is a success holding zero bytes. The
 * cases share no state and can run in any order.
 */
#include "platform/Crypto/Base64.h"
#include "platform/Crypto/Crypto.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using crypto::bytesOf;
using crypto::hex;

// value() throws on malformed hex, so a typo in a vector fails its test instead of feeding in
// wrong bytes.
crypto::Bytes unhex(std::string_view text) { return crypto::fromHex(text).value(); }

TEST(Crypto, Sha256MatchesFipsVectors) {
    EXPECT_EQ(hex(crypto::sha256(bytesOf(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(crypto::sha256(bytesOf("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, HmacSha256MatchesRfc4231) {
    // Test case 1, 2 and 6 (a key longer than the block size).
    EXPECT_EQ(hex(crypto::hmacSha256(unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), bytesOf("Hi There"))),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(hex(crypto::hmacSha256(bytesOf("Jefe"), bytesOf("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // 131 bytes exceed SHA-256's 64-byte block, which forces HMAC to hash the key down to 32 bytes
    // first.
    crypto::Bytes longKey(131, 0xaa);
    EXPECT_EQ(hex(crypto::hmacSha256(longKey, bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"))),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    // An empty key is a real key of zero bytes, not "reuse the last one".
    EXPECT_EQ(hex(crypto::hmacSha256({}, bytesOf(""))),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Crypto, HkdfSha256MatchesRfc5869) {
    // Test case 1 and test case 3 (empty salt and info).
    auto okm = crypto::hkdfSha256(unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), unhex("000102030405060708090a0b0c"),
                                  unhex("f0f1f2f3f4f5f6f7f8f9"), 42);
    ASSERT_TRUE(okm);
    EXPECT_EQ(hex(*okm),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    auto empty = crypto::hkdfSha256(unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), {}, {}, 42);
    ASSERT_TRUE(empty);
    EXPECT_EQ(hex(*empty),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    // HKDF numbers its 32-byte output blocks with one byte, so 255 * 32 = 8160 bytes is the limit
    // and 8161 must be refused.
    EXPECT_FALSE(crypto::hkdfSha256(bytesOf("k"), {}, {}, 255 * 32 + 1));
}

TEST(Crypto, RandomBytesHaveTheRequestedLengthAndDiffer) {
    auto a = crypto::randomBytes(32);
    auto b = crypto::randomBytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    // Two independent 32-byte draws practically never match, so equality means the generator
    // repeats itself.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(crypto::randomBytes(0)->size(), 0u);
}

TEST(Crypto, HexRoundTripsAndRejectsBadDigits) {
    EXPECT_EQ(hex(unhex("00ff10AbCd")), "00ff10abcd");
    // In turn: an odd digit count, a bad second digit, two bad digits, a leading space and a "0x"
    // prefix.
    for (std::string_view bad : {"0", "0g", "zz", " 00", "0x00"}) EXPECT_FALSE(crypto::fromHex(bad)) << bad;
    EXPECT_TRUE(crypto::fromHex("")->empty());
}

TEST(Crypto, ConstantTimeEquality) {
    EXPECT_TRUE(crypto::equalConstantTime(unhex("0102"), unhex("0102")));
    EXPECT_FALSE(crypto::equalConstantTime(unhex("0102"), unhex("0103")));
    // The shorter value is a prefix of the longer one, so the length has to count as well as the
    // bytes.
    EXPECT_FALSE(crypto::equalConstantTime(unhex("0102"), unhex("010203")));
}

TEST(Base64, EncodesRfc4648Vectors) {
    const std::pair<std::string_view, std::string_view> table[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : table) {
        EXPECT_EQ(base64::encode(bytesOf(plain)), encoded);
        auto decoded = base64::decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
}

TEST(Base64, UrlFormUsesDashUnderscoreWithoutPadding) {
    // The first three bytes split into the 6-bit values 62, 63, 62, 63, the only two whose
    // characters differ between the alphabets; the fourth byte leaves a tail that needs padding.
    const uint8_t bytes[] = {0xfb, 0xff, 0xbf, 0x01};
    EXPECT_EQ(base64::encode(bytes), "+/+/AQ==");
    EXPECT_EQ(base64::encodeUrl(bytes), "-_-_AQ");
}

TEST(Base64, StrictDecodingRejectsMalformedText) {
    for (std::string_view bad : {"Zg", "Zg=", "Zg===", "Z===", "Zm9v\n", "Zm 9", "Zm9-", "Zm9_", "=Zm9", "Zg==Zm9v",
                                 "Zm=v"})
        EXPECT_FALSE(base64::decode(bad)) << bad;
}

TEST(Base64, DecodesIntoOneReusedBufferWhateverTheBytes) {
    std::vector<uint8_t> out;
    // Steps of 7 pass through each remainder modulo 3, so all padding forms occur; bytes left in
    // the shared buffer from the previous round would break the comparison.
    for (std::size_t length = 0; length < 700; length += 7) {
        std::vector<uint8_t> bytes(length);
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + length);
        ASSERT_TRUE(base64::decodeInto(base64::encode(bytes), out)) << length;
        EXPECT_EQ(out, bytes) << length;
    }
    // One character outside the alphabet anywhere in a long text spoils it; "=" counts only at the end.
    const std::string good = base64::encode(std::vector<uint8_t>(96, 0xA5));
    // 96 bytes encode to 128 characters with no padding, so each position holds a real character
    // before it is spoiled.
    for (std::size_t at = 0; at < good.size(); ++at) {
        for (char bad : {'-', '_', ' ', '\0', '\x80', '\xff', '='}) {
            std::string text = good;
            text[at] = bad;
            // Padding can stand in the last two places, so "=" is not tried there.
            if (bad == '=' && at + 2 >= text.size()) continue;
            EXPECT_FALSE(base64::decodeInto(text, out)) << at << " " << int(bad);
        }
    }
}

}  // namespace
}  // namespace kestrune
