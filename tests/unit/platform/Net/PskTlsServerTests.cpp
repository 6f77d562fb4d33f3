// The pre-shared-key listener against real clients: openssl s_client for the TLS settings, plain TCP
// sockets for peers that never complete a handshake.
#include "core/Channel/KRTLS.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/peer/ChannelHarness.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

namespace kestrune {
namespace {

// Empty input makes s_client quit after the handshake, and joining the two outputs keeps its error
// lines in the text searched below.
testing::CommandResult runCommand(const std::string& command) {
    return testing::runCommand(command + " </dev/null 2>&1");
}

// An empty key stands for the server's own key, so a caller names a key only to get it wrong. The
// timeout ends a client that hangs.
std::string sClient(const ChannelHarness& server, const std::string& extra, const std::string& key = {},
                    const std::string& identity = std::string(KRTLS::pskIdentity)) {
    return "timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(server.port()) + " -psk " +
           (key.empty() ? server.keyHex() : key) + " -psk_identity " + identity + " " + extra;
}

// The cipher of the session that s_client completed, or "(NONE)". s_client names the chosen cipher
// even when the server then ends the handshake with an alert, which it prints as an error line.
std::string negotiatedCipher(const std::string& output) {
    if (output.find(":error:") != std::string::npos) return "(NONE)";
    auto at = output.find("Cipher is ");
    if (at == std::string::npos) return "(NONE)";
    auto end = output.find_first_of("\r\n", at);
    // Skips the ten characters of "Cipher is ", so "Cipher is PSK-AES128-GCM-SHA256" gives the
    // suite name. Without a line end, end is npos and substr takes the rest.
    return output.substr(at + 10, end - at - 10);
}

struct SuiteCase {
    const char* name;
    std::string arguments;
    std::string expected;  // "(NONE)": no session
};

TEST(PskTlsServer, NegotiatesOnlyTheTwoSuitesOverTls12WithServerPreference) {
    ChannelHarness server;
    const std::string both = "-tls1_2 -cipher ECDHE-PSK-CHACHA20-POLY1305:PSK-AES128-GCM-SHA256";
    // The second row reverses the client's order and still expects the ChaCha20 suite, which shows
    // that the server's preference decides. SECLEVEL=0 is there so that the client itself is
    // willing to offer TLS 1.1.
    const std::vector<SuiteCase> cases = {
        {"phone's offer", both, "ECDHE-PSK-CHACHA20-POLY1305"},
        {"client prefers 0x00A8", "-tls1_2 -cipher PSK-AES128-GCM-SHA256:ECDHE-PSK-CHACHA20-POLY1305",
         "ECDHE-PSK-CHACHA20-POLY1305"},
        {"only 0x00A8", "-tls1_2 -cipher PSK-AES128-GCM-SHA256", "PSK-AES128-GCM-SHA256"},
        {"only DHE-PSK", "-tls1_2 -cipher DHE-PSK-AES128-GCM-SHA256", "(NONE)"},
        {"other PSK suite", "-tls1_2 -cipher PSK-AES256-GCM-SHA384", "(NONE)"},
        {"ECDHE-PSK CBC", "-tls1_2 -cipher ECDHE-PSK-AES128-CBC-SHA256", "(NONE)"},
        {"TLS 1.3 only", "-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256", "(NONE)"},
        {"TLS 1.1 only", "-tls1_1 -cipher PSK-AES128-CBC-SHA@SECLEVEL=0", "(NONE)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = runCommand(sClient(server, c.arguments));
        EXPECT_EQ(negotiatedCipher(result.output), c.expected) << result.output;
        // The exit status backs up the text search: without a session s_client must also report
        // failure.
        if (c.expected == "(NONE)") {
            EXPECT_NE(result.status, 0);
        }
    }
}

TEST(PskTlsServer, WrongKeyOrIdentityGetsNoSession) {
    ChannelHarness server;
    const std::string both = "-tls1_2 -cipher ECDHE-PSK-CHACHA20-POLY1305:PSK-AES128-GCM-SHA256";
    // Only the key is wrong here; the identity keeps its default.
    auto wrongKey = runCommand(sClient(server, both, toHex(randomKey())));
    EXPECT_EQ(negotiatedCipher(wrongKey.output), "(NONE)") << wrongKey.output;
    // The empty key argument picks the server's real key, so the identity alone causes the
    // refusal.
    auto wrongIdentity = runCommand(sClient(server, both, {}, "efajwwrs-mnppzka-k4"));
    EXPECT_EQ(negotiatedCipher(wrongIdentity.output), "(NONE)") << wrongIdentity.output;
    // Neither ever reached the server's owner.
    EXPECT_EQ(server.channelCount(), 0u);
}

TEST(PskTlsServer, GoodSessionReachesAChannelWithTheNegotiatedSuite) {
    ChannelHarness server;
    auto result = runCommand(sClient(server, "-tls1_2 -cipher PSK-AES128-GCM-SHA256"));
    ASSERT_EQ(negotiatedCipher(result.output), "PSK-AES128-GCM-SHA256") << result.output;
    // s_client may exit before the server has written its trace, so these lines are waited for
    // rather than checked at once.
    EXPECT_TRUE(server.waitLine("trace: tls: negotiated PSK (v1)", 5));
    EXPECT_TRUE(server.waitLine("trace: channel ready, receiving", 5));
}

TEST(PskTlsServer, ReconnectMakesFullHandshakesOnly) {
    ChannelHarness server;
    // With -reconnect, s_client connects again several times and offers its earlier session, which
    // a server that allowed resumption could accept.
    auto result = runCommand(sClient(server, "-tls1_2 -cipher ECDHE-PSK-CHACHA20-POLY1305 -reconnect"));
    EXPECT_EQ(result.output.find("Reused,"), std::string::npos) << result.output;
    std::size_t fresh = 0;
    for (auto at = result.output.find("New, TLSv1.2"); at != std::string::npos;
         at = result.output.find("New, TLSv1.2", at + 1))
        ++fresh;
    // Two full handshakes prove that at least one reconnect took place; otherwise the absence of
    // "Reused," would say nothing.
    EXPECT_GE(fresh, 2u) << result.output;
    EXPECT_EQ(result.output.find("TLS session ticket:"), std::string::npos) << result.output;
}

TEST(PskTlsServer, AlpnIsOfferedAndNeverRequired) {
    ChannelHarness server;
    // The trailing space separates this text from the options appended below.
    const std::string base = "-tls1_2 -cipher ECDHE-PSK-CHACHA20-POLY1305 ";
    auto v1 = runCommand(sClient(server, base + "-alpn kestrune/1"));
    EXPECT_NE(v1.output.find("ALPN protocol: kestrune/1"), std::string::npos) << v1.output;
    // The client lists kestrune/1 first, so getting kestrune/2 shows that the server's order
    // decides.
    auto both = runCommand(sClient(server, base + "-alpn kestrune/1,kestrune/2"));
    EXPECT_NE(both.output.find("ALPN protocol: kestrune/2"), std::string::npos) << both.output;
    auto other = runCommand(sClient(server, base + "-alpn h2"));
    // With no protocol in common the session must still come up, merely without ALPN, instead of
    // ending in an alert.
    EXPECT_EQ(negotiatedCipher(other.output), "ECDHE-PSK-CHACHA20-POLY1305") << other.output;
    EXPECT_NE(other.output.find("No ALPN negotiated"), std::string::npos) << other.output;
}

TEST(PskTlsServer, ListensOnIpv4AndIpv6Loopback) {
    ChannelHarness server;
    // Both addresses use the same port number, since only the host in the options changes.
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        auto options = server.peerOptions();
        options.host = host;
        auto peer = TestPeer::connect(options);
        EXPECT_EQ(peer->negotiatedSuite(), KRTLS::ecdhePskSuite);
    }
}

TEST(PskTlsServer, GarbageBeforeTheHandshakeIsClosed) {
    ChannelHarness server;
    int fd = connectTcp("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    const char garbage[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n\x16\x03\x01\xff\xff garbage";
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that
    // would end the test.
    ASSERT_GT(::send(fd, garbage, sizeof garbage, MSG_NOSIGNAL), 0);
    EXPECT_TRUE(waitTcpClosed(fd, 5));
    ::close(fd);
    EXPECT_EQ(server.channelCount(), 0u);
    // The listener still serves the phone.
    EXPECT_NO_THROW(server.connectPeer());
}

TEST(PskTlsServer, HandshakeThatNeverFinishesIsDroppedAfterTheTimeLimit) {
    ServerLimits limits;
    // A short limit keeps the test quick, while the ten-second wait below leaves room for a slow
    // machine.
    limits.handshakeSeconds = 0.5;
    ChannelHarness server(limits);
    int silent = connectTcp("127.0.0.1", server.port());
    ASSERT_GE(silent, 0);
    // Half a ClientHello, then nothing.
    const unsigned char partial[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
    ASSERT_GT(::send(silent, partial, sizeof partial, MSG_NOSIGNAL), 0);
    EXPECT_TRUE(waitTcpClosed(silent, 10));
    ::close(silent);
    EXPECT_EQ(server.channelCount(), 0u);
}

TEST(PskTlsServer, HandshakesInFlightAreCapped) {
    ServerLimits limits;
    limits.maxPendingHandshakes = 2;
    // Long enough that the silent connections don't time out during the test; otherwise freed
    // slots would let the third one in.
    limits.handshakeSeconds = 60;
    ChannelHarness server(limits);
    int first = connectTcp("127.0.0.1", server.port());
    int second = connectTcp("127.0.0.1", server.port());
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Both are being served: a further connection is closed at once.
    bool refused = false;
    // A connection that isn't closed within 0.2 seconds is dropped and tried again, so a server
    // slow to react doesn't fail the test.
    for (int attempt = 0; attempt < 50 && !refused; ++attempt) {
        int third = connectTcp("127.0.0.1", server.port());
        ASSERT_GE(third, 0);
        refused = waitTcpClosed(third, 0.2);
        ::close(third);
    }
    EXPECT_TRUE(refused);
    // The two silent ones are still open.
    pollfd p[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    // A connection closed by the server would count as readable, so zero ready sockets after 100
    // ms means that both are still held.
    EXPECT_EQ(::poll(p, 2, 100), 0);
    // Once a slot is free again, the phone gets in.
    ::close(first);
    bool connected = false;
    // The slot becomes free only when the server notices the close, so early attempts may throw
    // TestPeerError and are repeated.
    for (int attempt = 0; attempt < 50 && !connected; ++attempt) {
        try {
            auto peer = server.connectPeer();
            connected = true;
        } catch (const TestPeerError&) {
        }
    }
    EXPECT_TRUE(connected);
    ::close(second);
}

}  // namespace
}  // namespace kestrune
