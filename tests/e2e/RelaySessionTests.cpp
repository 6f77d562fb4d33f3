// One phone session end to end through the relay: test peer -> test relay (WebSocket) -> relay link ->
// loopback bridge -> the real TLS-PSK listener and session server, with TLS running between the peer
// and the server.
#include "core/Access/AccessController.h"
#include "core/Pairing/Pairing.h"
#include "core/Relay/RelayLink.h"
#include "core/Server/SessionServer.h"
#include "platform/Crypto/Crypto.h"
#include "platform/Net/AsioLoopbackConnector.h"
#include "platform/Net/BeastWebSocketClient.h"
#include "platform/Net/PskTlsServer.h"
#include "platform/Storage/FileKeychain.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/fakes/FakeDesktopEnvironment.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"
#include "tests/fixtures/peer/PeerRoutes.h"
#include "tests/fixtures/peer/PeerVerificationCode.h"
#include "tests/fixtures/peer/RelayPhoneTunnel.h"
#include "tests/fixtures/peer/TestPeer.h"
#include "tests/fixtures/peer/TestRelay.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace kestrune {
namespace {

// Carries a phone's session through a relay to a real session server in the same process. SetUp
// works in a fixed order: the server starts and reports its port, the relay starts, and the relay
// link is given the port and the key and must come online before a test begins. Callbacks store
// the port, the requests, the log lines and the online flag under one mutex and signal a condition
// variable for the waiting test. The tests then connect through the relay or from a pairing link,
// and TearDown takes the link down before the server.
class RelaySession : public ::testing::Test {
protected:
    void SetUp() override {
        desktop->pieces.settings = settings;
        desktop->pieces.keychain = std::make_shared<FileKeychain>(home.dataHome() / "kestrune");
        desktop->pieces.tlsListenerFactory = std::make_shared<PskTlsServerFactory>();
        desktop->pieces.webSocketClient = std::make_shared<BeastWebSocketClient>();
        desktop->pieces.loopbackConnector = std::make_shared<AsioLoopbackConnector>();
        desktop->pieces.hostName = "testhost";
        desktop->pieces.osVersion = "Test OS 1";
        auto displays = std::make_shared<testing::FakeDisplayListing>();
        displays->list = {DisplayDescription{1, 0, 0, 1920, 1080, 1.0, true, "main"}};
        desktop->pieces.displays = displays;
        SessionServer::Options options;
        options.port = 0;
        server = SessionServer::create(desktop, options);
        server->onState = [this](const SessionServer::ServerState& state) {
            std::lock_guard lock(mutex);
            if (state.kind == SessionServer::ServerState::Kind::running) port = state.port;
            changed.notify_all();
        };
        server->access()->onApprovalRequest = [this](const ApprovalRequest& request) {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            changed.notify_all();
        };
        // The server's lines appear only in a failed test's output.
        server->setLog([](std::string_view line) { std::fprintf(stderr, "server: %.*s\n", int(line.size()), line.data()); });
        auto secret = server->start();
        ASSERT_TRUE(secret) << "the server has no key";
        key = *secret;
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return port.has_value(); }));
        }

        relay = testing::TestRelay::start();
        RelayLinkPlatform platform;
        platform.webSockets = desktop->webSocketClient();
        platform.loopback = desktop->loopbackConnector();
        // The link gets the port of the server's listener, so the server has to be running before
        // this point.
        link = RelayLink::create(*port, platform);
        // The log hook is static and not part of this link. It captures the fixture, so TearDown
        // has to clear it before the fixture is gone.
        RelayLink::setLog([this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
            changed.notify_all();
        });
        link->onState = [this](const RelayLinkState& state) {
            std::lock_guard lock(mutex);
            online = state == RelayLinkState::online();
            changed.notify_all();
        };
        link->start(relay->baseURL(), key);
        std::unique_lock lock(mutex);
        // A phone that reached the relay before the link is online would find no server behind it,
        // so no test starts earlier.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return online; }));
    }

    void TearDown() override {
        // The link goes first, since it forwards to the server. The empty sync waits until its
        // queue has worked off what was posted before, and only then are the log hook and the
        // server's onState, which both use this fixture, removed.
        link->stop();
        link->queue().sync([] {});
        RelayLink::setLog({});
        server->queue().sync([&] { server->stop(); });
        server->queue().sync([&] { server->onState = nullptr; });
    }

    bool pingPongs(TestPeer& peer, std::int64_t id) {
        msg::Ping ping;
        ping.id = id;
        ping.t = 2.5;
        peer.send(ping);
        auto pong = peer.next<msg::Pong>(5);
        // The id must match too, so a late answer to an earlier ping does not pass.
        return pong && pong->id == id;
    }

    testing::TempHome home;
    std::shared_ptr<testing::MemorySettingsStore> settings = std::make_shared<testing::MemorySettingsStore>();
    std::shared_ptr<testing::FakeDesktopEnvironment> desktop = std::make_shared<testing::FakeDesktopEnvironment>();
    std::shared_ptr<SessionServer> server;
    std::vector<std::uint8_t> key;
    std::unique_ptr<testing::TestRelay> relay;
    std::shared_ptr<RelayLink> link;

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::uint16_t> port;
    std::vector<ApprovalRequest> requests;
    std::vector<std::string> lines;
    bool online = false;
};

TEST_F(RelaySession, PhoneReachesTheServerThroughRelayLinkAndBridge) {
    // The phone knows only the secret (the relay id follows from it) and the relay's address.
    auto connection = testing::connectThroughRelay(relay->baseURL(), key);
    auto& peer = connection.peer;
    EXPECT_EQ(peer->negotiatedSuite(), 0xCCAC);
    // Answered before the hello is sent, so a ping needs neither an introduction nor an approval.
    EXPECT_TRUE(pingPongs(*peer, 11));

    msg::Hello hello;
    hello.app = "test";
    hello.version = 1;
    hello.device = "Pixel";
    hello.deviceId = "phone-0123456789abcdef";
    hello.verifyNonce = testing::peerNonce();
    peer->send(hello);
    auto welcome = peer->next<msg::Welcome>(5);
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->name, "testhost");
    auto pending = peer->next<msg::SessionState>(5);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->approval, "pending");
    std::optional<ApprovalRequest> request;
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return !requests.empty(); }));
        // Copied under the lock, because the callback may add to the vector from another thread.
        // The lock is released before resolve, whose effects can call back into code that takes
        // the same mutex.
        request = requests.front();
    }
    server->access()->resolve(request->id, true);
    auto approved = peer->next<msg::SessionState>(5);
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->approval, "approved");

    for (int i = 0; i < 20; ++i) EXPECT_TRUE(pingPongs(*peer, 100 + i));
    // After 21 pings in all the relay still counts one accept, so they all went over the same
    // connection.
    EXPECT_EQ(relay->stats().accepts, 1);
    {
        std::lock_guard lock(mutex);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "relay: phone session 1 bridged"), lines.end());
    }
    peer->close();
}

TEST_F(RelaySession, LinkAloneReachesTheServerDirectlyOrThroughTheRelay) {
    // Directly: the link's host and port.
    auto direct = testing::connectFromLink(Pairing::makeDeepLink("127.0.0.1", *port, key, {}, relay->baseURL()));
    // route names the way that was taken: host and port for a direct connection, the relay's URL
    // otherwise.
    EXPECT_EQ(direct.route, "127.0.0.1:" + std::to_string(*port));
    EXPECT_TRUE(pingPongs(*direct.peer, 1));
    direct.peer->close();

    // Nothing answers at the link's address: the relay it names carries the session.
    std::uint16_t deadPort = 0;
    {
        // Starts a relay only to learn a port the system has just given out. It is destroyed at
        // the end of the block, so nothing should be listening there when the link is tried.
        auto probe = testing::TestRelay::start();
        deadPort = probe->port();
    }
    auto relayed = testing::connectFromLink(Pairing::makeDeepLink("127.0.0.1", deadPort, key, {"localhost"}, relay->baseURL()));
    EXPECT_EQ(relayed.route, relay->baseURL());
    EXPECT_TRUE(pingPongs(*relayed.peer, 2));
    relayed.peer->close();
}

// Runs the peer through the shell, so callers must quote arguments that hold JSON or a link.
// timeout ends a hanging peer after 30 seconds, and 2>&1 puts its error output into the text a
// failed check prints.
std::string peerTool(const std::string& arguments) {
    return testing::commandOutput(std::string("timeout 30 ") + KESTRUNE_BIN_DIR + "/kestrune-peer " + arguments +
                                  " 2>&1");
}

TEST_F(RelaySession, PeerProgramReachesTheServerThroughTheRelayProgram) {
    testing::ChildProcess relayProgram({std::string(KESTRUNE_BIN_DIR) + "/kestrune-test-relay", "--port", "0"});
    auto banner = relayProgram.readLine(std::chrono::seconds(10));
    ASSERT_TRUE(banner && banner->starts_with("listening on ")) << banner.value_or("(nothing)");
    std::string relayURL = "ws://127.0.0.1:" + banner->substr(13);

    RelayLinkPlatform platform;
    platform.webSockets = std::make_shared<BeastWebSocketClient>();
    platform.loopback = std::make_shared<AsioLoopbackConnector>();
    // A second link to the same server, this time through the relay program. The fixture's own
    // link stays connected to the relay inside the test process.
    auto viaProgram = RelayLink::create(*port, platform);
    bool programOnline = false;
    // Uses the fixture's mutex and condition variable, but the flag is a local variable captured
    // by reference, so this link must be stopped before the test returns.
    viaProgram->onState = [&](const RelayLinkState& state) {
        std::lock_guard lock(mutex);
        programOnline = state == RelayLinkState::online();
        changed.notify_all();
    };
    viaProgram->start(relayURL, key);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return programOnline; }));
    }

    const std::string ping = R"( --send '{"id":1,"t":5,"type":"ping"}' --seconds 1)";
    // Only the end of the answer is compared: the 5 that was sent comes back as 5.0, and "mt"
    // changes from run to run, so it is left out of the expected text.
    const std::string pong = "\"t\":5.0,\"type\":\"pong\"}";  // the server adds its own time ("mt")
    auto viaRelay = peerTool("--relay " + relayURL + " --key " + crypto::hex(key) + ping);
    EXPECT_NE(viaRelay.find(pong), std::string::npos) << viaRelay;

    // A link whose address answers nothing: the peer goes through the relay the link names.
    std::uint16_t deadPort = 0;
    {
        auto probe = testing::TestRelay::start();
        deadPort = probe->port();
    }
    auto link = Pairing::makeDeepLink("127.0.0.1", deadPort, key, {}, relayURL);
    auto viaLink = peerTool("--link '" + link + "'" + ping);
    // With the dead port, a pong can only have come through the relay named in the link.
    EXPECT_NE(viaLink.find(pong), std::string::npos) << viaLink;
    // The same link reaches the server directly when its address answers.
    auto direct = Pairing::makeDeepLink("127.0.0.1", *port, key, {}, relayURL);
    auto directly = peerTool("--link '" + direct + "'" + ping);
    EXPECT_NE(directly.find(pong), std::string::npos) << directly;

    // The empty sync after stop waits for the link's queue, so a state change posted there earlier
    // cannot touch programOnline after it has gone out of scope.
    viaProgram->stop();
    viaProgram->queue().sync([] {});
}

}  // namespace
}  // namespace kestrune
