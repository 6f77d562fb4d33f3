/*
 * Checks the relay's wire format in both directions. A table of texts goes through parse, where a
 * refused text must come back as nullopt, and the outgoing texts and binary frames are compared in
 * full with fixed values. The tests share no state, so they can run in any order.
 */
#include "core/Relay/RelayProtocol.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace RelayProtocol;

TEST(RelayProtocol, ParseTable) {
    // The JSON around the padding takes 20 bytes, so pad is 1024 - 20 = 1004 characters long and
    // the two long rows fall on either side of the size limit.
    std::string pad(1024 - std::string("{\"t\":\"ready\",\"x\":\"\"}").size(), 'a');
    struct Case {
        std::string text;
        std::optional<Inbound> expected;
    };
    // A sid must be a whole number from 1 to 4294967295, so 5.0 passes while 2.5, 0 and the string
    // "5" fail. A nonce must have 1 to 128 characters.
    const Case cases[] = {
        {"pong", Pong{}},
        {"{\"t\":\"pong\"}", std::nullopt},
        {"ping", std::nullopt},
        {"{\"t\":\"ready\"}", Ready{}},
        {"{\"t\":\"ready\",\"extra\":[1]}", Ready{}},
        {"{\"t\":\"ready\",\"x\":\"" + pad + "\"}", Ready{}},           // exactly 1024 bytes
        {"{\"t\":\"ready\",\"x\":\"" + pad + "a\"}", std::nullopt},     // 1025 bytes, valid JSON
        {"{\"t\":\"challenge\",\"nonce\":\"abc\"}", Challenge{"abc"}},
        {"{\"t\":\"challenge\",\"nonce\":\"" + std::string(128, 'n') + "\"}", Challenge{std::string(128, 'n')}},
        {"{\"t\":\"challenge\",\"nonce\":\"" + std::string(129, 'n') + "\"}", std::nullopt},
        {"{\"t\":\"challenge\",\"nonce\":\"\"}", std::nullopt},
        {"{\"t\":\"challenge\",\"nonce\":5}", std::nullopt},
        {"{\"t\":\"challenge\"}", std::nullopt},
        {"{\"t\":\"open\",\"sid\":1}", Open{1}},
        {"{\"t\":\"open\",\"sid\":4294967295}", Open{4294967295u}},
        {"{\"t\":\"open\",\"sid\":5.0}", Open{5}},
        {"{\"t\":\"close\",\"sid\":9}", Close{9}},
        {"{\"t\":\"open\",\"sid\":0}", std::nullopt},
        {"{\"t\":\"open\",\"sid\":-3}", std::nullopt},
        {"{\"t\":\"open\",\"sid\":4294967296}", std::nullopt},
        {"{\"t\":\"open\",\"sid\":2.5}", std::nullopt},
        {"{\"t\":\"open\",\"sid\":\"5\"}", std::nullopt},
        {"{\"t\":\"open\",\"sid\":1e300}", std::nullopt},
        {"{\"t\":\"open\"}", std::nullopt},
        {"{\"t\":\"close\",\"sid\":null}", std::nullopt},
        {"{\"t\":\"accept\",\"sid\":1}", std::nullopt},
        {"{\"t\":5}", std::nullopt},
        {"{\"nonce\":\"x\"}", std::nullopt},
        {"[\"t\",\"ready\"]", std::nullopt},
        {"{\"t\":\"ready\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text.substr(0, 80);
}

TEST(RelayProtocol, OutgoingTextsAreCompactWithSortedKeys) {
    EXPECT_EQ(accept(7), "{\"sid\":7,\"t\":\"accept\"}");
    EXPECT_EQ(close(4294967295u), "{\"sid\":4294967295,\"t\":\"close\"}");
    // 32 bytes are 256 bits: 42 groups of six ones give 42 underscores in base64url, and the last
    // four ones, filled up with two zeros, are 60, which is '8'. No '=' padding follows.
    std::vector<std::uint8_t> publicKey(32, 0xff);
    EXPECT_EQ(auth(publicKey, "SIG"),
              "{\"pk\":\"__________________________________________8\",\"sig\":\"SIG\",\"t\":\"auth\"}");
}

TEST(RelayProtocol, DataFrames) {
    const std::uint8_t payload[] = {0xab};
    // The sid leads as four bytes, highest first: 258 is 0x0102, so 00 00 01 02, then the payload.
    EXPECT_EQ(encodeData(258, payload), (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0x02, 0xab}));
    EXPECT_EQ(encodeData(0xfffffffe, {}), (std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0xfe}));

    const std::uint8_t three[] = {0, 0, 1};
    EXPECT_FALSE(decodeData(three));
    const std::uint8_t four[] = {0, 0, 1, 2};
    auto empty = decodeData(four);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->first, 258u);
    EXPECT_TRUE(empty->second.empty());
    // The set top bit shows that the sid is read as unsigned.
    const std::uint8_t five[] = {0x80, 0, 0, 1, 0x7f};
    auto one = decodeData(five);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->first, 0x80000001u);
    ASSERT_EQ(one->second.size(), 1u);
    EXPECT_EQ(one->second[0], 0x7f);
}

}  // namespace
}  // namespace kestrune
