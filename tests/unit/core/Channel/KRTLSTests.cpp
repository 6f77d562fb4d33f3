/*
 * Checks the TLS helpers against fixed tables and one key: the text for a suite in log lines, the
 * version and suite accepted after a handshake, and the settings a listener gets. The accepted
 * suites are the same two that the listener offers.
 */
#include "core/Channel/KRTLS.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(TLSSupport, DescribesSuitesForLogLines) {
    // A suite without a name of its own is printed as four uppercase hex digits, zero-padded.
    const std::vector<std::pair<std::uint16_t, std::string>> cases = {
        {0x00A8, "PSK (v1)"},
        {0x00AA, "DHE-PSK (forward secret)"},
        {0xCCAC, "ECDHE-PSK (v2, forward secret)"},
        {0x1301, "suite 0x1301"},
        {0x00AB, "suite 0x00AB"},
        {0xC0FF, "suite 0xC0FF"},
        {0x0000, "suite 0x0000"},
    };
    for (const auto& [suite, text] : cases) EXPECT_EQ(KRTLS::describe(suite), text);
}

TEST(TLSSupport, VerifiesVersionAndSuite) {
    struct Case {
        std::optional<TlsMetadata> metadata;
        bool accepted;
    };
    // Having a name is not enough: 0x00AA is described above but refused here. An accepted suite
    // also fails under another version, and absent metadata counts as a refusal.
    const std::vector<Case> cases = {
        {TlsMetadata{0x0303, 0xCCAC}, true},  {TlsMetadata{0x0303, 0x00A8}, true},
        {TlsMetadata{0x0303, 0x00AA}, false}, {TlsMetadata{0x0304, 0x1301}, false},
        {TlsMetadata{0x0304, 0xCCAC}, false}, {TlsMetadata{0x0302, 0x00A8}, false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(KRTLS::verifyNegotiated(c.metadata), c.accepted);
}

TEST(TLSSupport, ListenerParametersCarryEveryPhoneSetting) {
    SecretBytes key(std::vector<std::uint8_t>(32, 0x42));
    auto parameters = KRTLS::listenerParameters(key);
    EXPECT_TRUE(parameters.tcp.noDelay);
    EXPECT_EQ(parameters.tcp.keepAliveIdleSeconds, 10);
    EXPECT_EQ(parameters.tcp.keepAliveIntervalSeconds, 5);
    EXPECT_EQ(parameters.tcp.keepAliveCount, 3);
    EXPECT_FALSE(parameters.includePeerToPeer);
    const TlsOptions& tls = parameters.tls;
    // Equal bounds pin the connection to TLS 1.2.
    EXPECT_EQ(tls.minProtocolVersion, 0x0303);
    EXPECT_EQ(tls.maxProtocolVersion, 0x0303);
    EXPECT_FALSE(tls.resumption);
    EXPECT_FALSE(tls.tickets);
    EXPECT_FALSE(tls.falseStart);
    // The comparison includes order, so the forward secret suite has to come first.
    EXPECT_EQ(tls.suites, (std::vector<std::uint16_t>{0xCCAC, 0x00A8}));
    EXPECT_EQ(tls.alpn, (std::vector<std::string>{"kestrune/2", "kestrune/1"}));
    EXPECT_EQ(tls.psk, key);
    EXPECT_EQ(tls.pskIdentity, "efajwwrs-mnppzka-k3");
}

}  // namespace
}  // namespace kestrune
