/*
 * Tests the parsing of WebSocket URLs, then the client itself against live peers on loopback. The
 * connection tests go through one helper that opens a task, waits for its first receive and boils
 * the outcome down to a string: empty for a message, otherwise the error text. The plain case
 * talks to a test relay. The secure case builds a throwaway certificate authority with the openssl
 * command, starts a TLS server from it, and tells by the error text how far each connection got.
 */
#include "platform/Net/BeastWebSocketClient.h"

#include "platform/Runtime/SerialQueue.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/peer/TestRelay.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace kestrune {
namespace {

TEST(WebSocketEndpoint, FromUrlTable) {
    struct Case {
        std::string url;
        std::optional<WebSocketEndpoint> expected;
    };
    // A missing port becomes 443 or 80 by scheme, a missing path becomes "/", the scheme's case is
    // ignored and IPv6 brackets are dropped. The rejected rows are a foreign scheme, user info,
    // ports 0 and 70000, an empty host and a fragment.
    const Case cases[] = {
        {"wss://relay.example.com/v1/mac/ab", WebSocketEndpoint{true, "relay.example.com", 443, "/v1/mac/ab"}},
        {"ws://127.0.0.1:9000/x", WebSocketEndpoint{false, "127.0.0.1", 9000, "/x"}},
        {"WS://[::1]:81", WebSocketEndpoint{false, "::1", 81, "/"}},
        {"ws://localhost", WebSocketEndpoint{false, "localhost", 80, "/"}},
        {"https://relay.example.com/", std::nullopt},
        {"wss://user@relay.example.com/", std::nullopt},
        {"wss://relay.example.com:0/", std::nullopt},
        {"wss://relay.example.com:70000/", std::nullopt},
        {"wss://:443/", std::nullopt},
        {"wss://relay.example.com/#frag", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = WebSocketEndpoint::fromURL(c.url);
        // Once both sides agree on having a value, got being set proves that expected can be
        // dereferenced too.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.url;
        if (!got) continue;
        EXPECT_EQ(got->secure, c.expected->secure) << c.url;
        EXPECT_EQ(got->host, c.expected->host) << c.url;
        EXPECT_EQ(got->port, c.expected->port) << c.url;
        EXPECT_EQ(got->target, c.expected->target) << c.url;
    }
}

// Connects and waits for the first receive; returns its error, or "" when a message came.
std::string firstReceive(const WebSocketEndpoint& endpoint, const WebSocketOptions& options = {}) {
    SerialQueue queue("ws-test");
    BeastWebSocketClient client;
    // A promise accepts one value and throws on a second, so this helper relies on the receive
    // callback running once.
    std::promise<std::string> result;
    std::shared_ptr<WebSocketTask> task;
    queue.sync([&] {
        task = client.makeTask(endpoint, options, queue);
        task->resume();
        task->receive([&](std::optional<WebSocketMessage> message, std::optional<std::string> error) {
            // An error without text becomes "?", so it can't be mistaken for the empty string that
            // means success.
            result.set_value(message ? "" : error.value_or("?"));
        });
    });
    auto future = result.get_future();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "timeout";
    queue.sync([&] { task->cancel(1001); });
    return future.get();
}

TEST(BeastWebSocketClient, PlainWebSocketOnlyToLoopback) {
    // Refused before any connection is tried.
    EXPECT_EQ(firstReceive({false, "relay.example.com", 80, "/"}), "plain ws:// is allowed only to a loopback host");
    // A private network address is still not loopback, so it is refused like the public name
    // above.
    EXPECT_EQ(firstReceive({false, "10.0.0.1", 80, "/"}), "plain ws:// is allowed only to a loopback host");
    // Loopback works: the test relay greets a listener with a challenge.
    auto relay = testing::TestRelay::start();
    EXPECT_EQ(firstReceive({false, "127.0.0.1", relay->port(), "/v1/mac/00"}), "");
    EXPECT_EQ(firstReceive({false, "localhost", relay->port(), "/v1/mac/00"}), "");
}

// Binds to port 0, lets the kernel choose a port, reads the choice back and closes the socket so
// that another process can listen there.
std::uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Runs a command to its end (its output closes), then reaps it.
void run(const std::vector<std::string>& argv) {
    testing::ChildProcess child(argv);
    while (child.readLine(std::chrono::milliseconds(10000))) {
    }
    child.stop();
}

// wss against a real TLS server (openssl s_server) whose certificate names "localhost" and comes from a
// private CA, and which refuses a hello without the server name "localhost": only SNI, the CA and the
// right name let the TLS handshake pass (the WebSocket upgrade then
// fails, since s_server is no WebSocket server).
TEST(BeastWebSocketClient, SecureWebSocketChecksTheCertificateChainAndName) {
    // The process id keeps test processes that run at the same time out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("kestrune-wss-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto path = [&](const char* name) { return (dir / name).string(); };
    // The temporary stream is destroyed at the end of this statement, which flushes the file
    // before openssl reads it.
    std::ofstream(path("ext")) << "subjectAltName=DNS:localhost\n";
    // Creates the self-signed CA. The next two commands make the server's request and sign it with
    // this CA, so they depend on the files written before them.
    run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
         path("ca.key"), "-out", path("ca.pem"), "-subj", "/CN=Kestrune Test CA", "-days", "2"});
    run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
         path("server.key"), "-out", path("server.csr"), "-subj", "/CN=localhost"});
    run({"openssl", "x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
         "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile", path("ext")});
    // run() passes on no exit status, so the last command's output file stands as proof that the
    // whole chain worked.
    ASSERT_TRUE(std::filesystem::exists(path("server.pem")));

    auto port = freePort();
    testing::ChildProcess server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                  path("server.pem"), "-key", path("server.key"), "-cert2", path("server.pem"),
                                  "-key2", path("server.key"), "-servername", "localhost", "-servername_fatal",
                                  "-www", "-quiet"});
    // Wait until it accepts connections.
    for (int i = 0; i < 100; ++i) {
        // Each attempt takes a new socket; up to 100 attempts with 50 ms pauses give the server
        // about five seconds to start.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    WebSocketOptions trusted;
    trusted.extraCaFile = path("ca.pem");
    trusted.requestTimeoutSeconds = 5;
    // Differs from the other options only in lacking the CA file, so a different outcome for the
    // same address comes from trust in the CA.
    WebSocketOptions systemOnly;
    systemOnly.requestTimeoutSeconds = 5;

    auto rightName = firstReceive({true, "localhost", port, "/"}, trusted);
    EXPECT_EQ(rightName.find("certificate"), std::string::npos) << rightName;
    EXPECT_NE(rightName.find("declined"), std::string::npos) << rightName;  // TLS passed; HTTP 200 is no upgrade
    // Same server and CA, but the certificate names only the DNS name localhost, so the address
    // must fail the name check.
    auto wrongName = firstReceive({true, "127.0.0.1", port, "/"}, trusted);
    EXPECT_NE(wrongName.find("certificate verify failed"), std::string::npos) << wrongName;
    // The name is right this time, and the chain fails because the private CA was not supplied.
    auto unknownCa = firstReceive({true, "localhost", port, "/"}, systemOnly);
    EXPECT_NE(unknownCa.find("certificate verify failed"), std::string::npos) << unknownCa;

    server.stop();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrune
