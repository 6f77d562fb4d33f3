/*
 * Follows a pairing secret from JSON payload to deep link to QR image and back again.
 * makePayloadJSON writes the fields, makeDeepLink wraps them as base64url after the link prefix,
 * and parseDeepLink undoes both steps, returning nothing for input it does not accept. Exact text
 * is compared where the format matters, and tables list which links and fields parse. The QR test
 * writes a PNG and has the external zbarimg tool read it, so the image is judged by an independent
 * decoder.
 */
#include "core/Pairing/Pairing.h"

#include "platform/Crypto/Crypto.h"
#include "tests/fixtures/env/ChildProcess.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace kestrune {
namespace {

std::vector<std::uint8_t> secret32() {
    std::vector<std::uint8_t> secret(32);
    // Fixed and without repeats, so expected texts are stable and a swapped or lost byte shows.
    // The largest value is 31 * 7 + 1 = 218, which fits a byte.
    for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return secret;
}

// Wraps any JSON text directly, so tests can form payloads that makePayloadJSON would not write.
std::string linkFor(const std::string& json, std::string_view prefix = Pairing::linkPrefix) {
    return std::string(prefix) + Base64URL::encode(crypto::bytesOf(json));
}

TEST(PairingPayload, JsonHasExactlyTheSortedKeysAndEscapesSlashes) {
    auto secret = secret32();
    // With no fallbacks and no relay, both keys are left out entirely, not written as an empty
    // list or null.
    auto json = Pairing::makePayloadJSON("192.168.1.20", 51920, secret, {}, std::nullopt);
    EXPECT_EQ(json, "{\"host\":\"192.168.1.20\",\"port\":51920,\"token\":\"" + Base64URL::encode(secret) + "\",\"v\":1}");

    // JSON allows a slash with or without a backslash. The comparison is on text, so the escaped
    // form is part of what is tested.
    auto withRelay = Pairing::makePayloadJSON("h", 1, secret, {"a.local"}, std::string("wss://relay.example.com"));
    EXPECT_EQ(withRelay, "{\"host\":\"h\",\"hosts\":[\"a.local\"],\"port\":1,\"relay\":\"wss:\\/\\/relay.example.com\","
                         "\"token\":\"" + Base64URL::encode(secret) + "\",\"v\":1}");
}

TEST(PairingPayload, PrimaryTrimmedAndFallbacksCleanedAgainstIt) {
    // The primary is trimmed before the fallbacks are compared with it, so its repeat is
    // recognised and dropped. "deskbox.LOCAL" goes as a duplicate in different case, and the two
    // blank entries go as well.
    auto json = Pairing::makePayloadJSON("  192.168.1.20\n", 51920, secret32(),
                                         {"192.168.1.20", "DeskBox.local", "deskbox.LOCAL", "", "  "}, std::nullopt);
    auto payload = PairingPayload::decodeJson(json);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->host, "192.168.1.20");
    EXPECT_EQ(payload->hosts, (std::vector<std::string>{"DeskBox.local"}));
}

TEST(PairingPayload, SecretTokenIs43CharactersAndDecodesBack) {
    auto secret = secret32();
    auto payload = PairingPayload::decodeJson(Pairing::makePayloadJSON("h", 5, secret, {}, std::nullopt));
    ASSERT_TRUE(payload);
    // 32 bytes are 256 bits, and at 6 bits a character that takes 43; ordinary base64 would add
    // one '=' to reach 44.
    EXPECT_EQ(payload->token.size(), 43u);
    EXPECT_EQ(payload->token.find('='), std::string::npos);
    EXPECT_EQ(payload->secret(), secret);
}

TEST(PairingPayload, ControlCharactersAndInvalidUtf8) {
    PairingPayload payload{1, "a\"b\\c\x01", 7, "t", std::nullopt, std::nullopt};
    EXPECT_EQ(payload.encodeJson(), "{\"host\":\"a\\\"b\\\\c\\u0001\",\"port\":7,\"token\":\"t\",\"v\":1}");
    EXPECT_EQ(PairingPayload::decodeJson(payload.encodeJson()), payload);
    // The byte 0xff never occurs in valid UTF-8, so the payload has no JSON form and encoding
    // gives an empty string.
    payload.host = "bad\xff";
    EXPECT_EQ(payload.encodeJson(), "");
    // An empty payload makes a link the phone rejects, and the parser too.
    EXPECT_FALSE(Pairing::parseDeepLink(std::string(Pairing::linkPrefix)));
}

TEST(PairingLink, RoundTripsToAnEqualPayload) {
    auto secret = secret32();
    auto link = Pairing::makeDeepLink("10.0.0.4", 51920, secret, {"DeskBox.local", "100.101.2.3"},
                                      std::string("wss://relay.example.com:8443"));
    EXPECT_TRUE(link.starts_with("varno://pair?payload="));
    auto parsed = Pairing::parseDeepLink(link);
    ASSERT_TRUE(parsed);
    // Built field by field from the inputs, so an error made the same way in writing and parsing
    // would still be noticed.
    PairingPayload expected{1, "10.0.0.4", 51920, Base64URL::encode(secret),
                            std::vector<std::string>{"DeskBox.local", "100.101.2.3"},
                            std::string("wss://relay.example.com:8443")};
    EXPECT_EQ(*parsed, expected);
    EXPECT_EQ(parsed->secret(), secret);
}

TEST(PairingLink, ParserTable) {
    const std::string good = "{\"host\":\"h\",\"port\":51920,\"token\":\"AAAA\",\"v\":1}";
    auto encoded = Base64URL::encode(crypto::bytesOf(good));
    struct Case {
        std::string link;
        bool parses;
    };
    // Only the two exact lower-case schemes pass, and "pair" must be the host or, without a host,
    // the path. When the payload item is repeated the first one decides, even if it is broken and
    // a later one would parse.
    const Case cases[] = {
        {"varno://pair?payload=" + encoded, true},
        {"kestrune://pair?payload=" + encoded, true},   // the legacy scheme
        {"varno:pair?payload=" + encoded, true},        // "pair" as the path
        {"Varno://pair?payload=" + encoded, false},     // scheme case matters
        {"VARNO://pair?payload=" + encoded, false},
        {"Kestrune://pair?payload=" + encoded, false},
        {"https://pair?payload=" + encoded, false},
        {"other://pair?payload=" + encoded, false},
        {"//pair?payload=" + encoded, false},            // no scheme
        {"varno://pairing?payload=" + encoded, false},   // neither host nor path "pair"
        {"varno://host/pair?payload=" + encoded, false},
        {"varno://pair?other=" + encoded, false},
        {"varno://pair?payload", false},                 // no value
        {"varno://pair?payload=%%%", false},             // not a URL
        {"varno://pair?payload=" + encoded + "x", false},  // not base64url of JSON
        {"varno://pair?x=1&payload=" + encoded + "&payload=zzzz", true},  // the first payload item wins
        {"varno://pair?payload=zzzz&payload=" + encoded, false},
        {"varno://pa ir?payload=" + encoded, false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Pairing::parseDeepLink(c.link).has_value(), c.parses) << c.link;
}

// The type of each field is strict, while unknown keys and key order are ignored.
TEST(PairingLink, PayloadFieldRules) {
    struct Case {
        std::string json;
        bool parses;
    };
    // The port must fit 16 bits, so 65535 passes and 65536 does not, whereas the version may be
    // any integer, even negative. For the optional hosts and relay, null means the same as absent,
    // but a string in place of the hosts list rejects the whole payload.
    const Case cases[] = {
        {"{\"v\":2,\"token\":\"AAAA\",\"port\":1,\"host\":\"h\",\"extra\":true}", true},  // any version, any order
        {"{\"v\":-7,\"host\":\"h\",\"port\":65535,\"token\":\"AAAA\"}", true},
        {"{\"v\":1,\"host\":\"h\",\"port\":1}", false},                         // no token
        {"{\"v\":1,\"host\":\"h\",\"port\":65536,\"token\":\"A\"}", false},     // port out of range
        {"{\"v\":1,\"host\":\"h\",\"port\":-1,\"token\":\"A\"}", false},
        {"{\"v\":1,\"host\":\"h\",\"port\":\"1\",\"token\":\"A\"}", false},     // wrong type
        {"{\"v\":\"1\",\"host\":\"h\",\"port\":1,\"token\":\"A\"}", false},
        {"{\"v\":1,\"host\":5,\"port\":1,\"token\":\"A\"}", false},
        {"{\"v\":1,\"host\":\"h\",\"port\":1,\"token\":\"A\",\"hosts\":\"x\"}", false},
        {"{\"v\":1,\"host\":\"h\",\"port\":1,\"token\":\"A\",\"hosts\":null,\"relay\":null}", true},
        {"[1,2]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Pairing::parseDeepLink(linkFor(c.json)).has_value(), c.parses) << c.json;
    // The version is passed through as received, not replaced by the current one.
    auto v2 = Pairing::parseDeepLink(linkFor(cases[0].json));
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->v, 2);
}

TEST(Base64URL, EncodesWithoutPaddingAndDecodesWithIt) {
    // Chosen to hit the two characters that differ from ordinary base64: the 24 bits split into
    // 62, 63, 62, 63, which give '-' and '_' in turn. The first byte alone leaves 2 bits, filled
    // up with zeros to 48, which is 'w'.
    const std::uint8_t bytes[] = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(Base64URL::encode(bytes), "-_-_");
    EXPECT_EQ(Base64URL::encode(std::span(bytes, 1)), "-w");
    EXPECT_EQ(Base64URL::decode("-w"), (std::vector<std::uint8_t>{0xfb}));
    // Empty text decodes to no bytes, which is a result and not a failure.
    EXPECT_EQ(Base64URL::decode(""), std::vector<std::uint8_t>{});
    // One character carries 6 bits, too few for a byte.
    EXPECT_FALSE(Base64URL::decode("a"));      // one character left over
    EXPECT_FALSE(Base64URL::decode("ab c"));
}

TEST(PairingQr, ZbarimgReadsTheLinkBackExactly) {
    auto link = Pairing::makeDeepLink("192.168.1.20", 51920, secret32(), {"DeskBox.local", "100.101.2.3"},
                                      std::string("wss://relay.example.com"));
    auto image = Pairing::qrImage(link, 9);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale, 9);
    // The quiet zone surrounds the code, so it counts twice along each side.
    EXPECT_EQ(image->size, (image->modules + 2 * image->quietZone) * 9);
    // Every module is a whole 9 x 9 block: the first dark pixel of the finder pattern starts a block.
    auto origin = static_cast<size_t>(image->quietZone * 9);
    // Pixels are stored row by row. The one at (origin, origin) is dark, and its diagonal
    // neighbour one step up and left is still in the light margin.
    EXPECT_EQ(image->pixels[origin * image->size + origin], 0);
    EXPECT_EQ(image->pixels[(origin - 1) * image->size + origin - 1], 255);

    // The process id keeps test runs at the same time from overwriting each other's image.
    auto path = std::filesystem::temp_directory_path() / ("kestrune-qr-" + std::to_string(getpid()) + ".png");
    ASSERT_TRUE(image->writePng(path.string()));
    // Raw mode prints the content without a symbol type in front, followed by a newline that is
    // stripped before comparing. The tool must be installed: its error output is discarded, so
    // without it the text comes back empty and the comparison fails.
    auto decoded = testing::commandOutput("zbarimg --quiet --raw '" + path.string() + "' 2>/dev/null");
    std::filesystem::remove(path);
    while (!decoded.empty() && decoded.back() == '\n') decoded.pop_back();
    EXPECT_EQ(decoded, link);
}

TEST(PairingQr, RefusesWhatCannotBeDrawn) {
    // At zero pixels a module there is nothing to draw, so the result is empty, not an image of
    // size zero.
    EXPECT_FALSE(Pairing::qrImage("x", 0));
    EXPECT_FALSE(Pairing::qrImage(std::string(5000, 'x'), 9));  // beyond a QR code's capacity at level M
}

}  // namespace
}  // namespace kestrune
