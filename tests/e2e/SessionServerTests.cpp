// The real session server on loopback (listener, TLS-PSK channel, access control, stores), driven
// by the phone-side test peer.
#include "core/Access/AccessController.h"
#include "core/Access/PairedDeviceStore.h"
#include "core/Pairing/KeychainStore.h"
#include "core/Pairing/Pairing.h"
#include "core/Server/SessionServer.h"
#include "platform/Net/PskTlsServer.h"
#include "platform/Runtime/HostClock.h"
#include "platform/Storage/FileKeychain.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/fakes/FakeDesktopEnvironment.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"
#include "tests/fixtures/peer/PeerVerificationCode.h"
#include "tests/fixtures/peer/TestPeer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Takes the place of both the power control and the keep-awake holder, so calls to either end up
// in one list in the order they came. The server calls it from its own threads while the test
// reads, hence the lock around each access to the list.
class RecordingPower final : public PowerControlling, public KeepAwakeHolding {
public:
    void lock() override { record("lock"); }
    void sleep() override { record("sleep"); }
    void wakeDisplay() override { record("wake"); }
    // Not recorded: the server always sees an unlocked desktop.
    bool isLocked() override { return false; }
    void holdAwake() override { record("holdAwake"); }
    void releaseAwake() override { record("releaseAwake"); }

    void record(const std::string& what) {
        std::lock_guard lock(mutex);
        calls.push_back(what);
        changed.notify_all();
    }
    int count(const std::string& what) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(calls.begin(), calls.end(), what));
    }
    // Looks at the whole history, so a call made before the wait is not missed and returns at
    // once. For the same reason it cannot wait for a second call of the same name.
    bool waitFor(const std::string& what, double seconds) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                [&] { return std::count(calls.begin(), calls.end(), what) > 0; });
    }
    std::string last() {
        std::lock_guard lock(mutex);
        return calls.empty() ? "" : calls.back();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
};

// Records messages the media handler gets, safely across threads.
class MediaRecorder final : public SessionMessageHandling {
public:
    // The server hands over only these types. The disconnect policy, for one, is dealt with
    // elsewhere and does not appear in the list.
    Types handledTypes() const override {
        return typesOf<msg::VideoConfig, msg::VideoAck, msg::AudioConfig, msg::VideoKeyframeReq>();
    }
    void handle(const Message& message, Session&) override {
        std::lock_guard lock(mutex);
        // Only the type name is kept: the tests check which messages arrive and in what order, not
        // what they contain.
        types.emplace_back(typeName(message));
        changed.notify_all();
    }
    // Waits for at least n messages in total, counting those that came before the call.
    bool waitCount(std::size_t n, double seconds) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return types.size() >= n; });
    }
    // Returns a copy, so the caller can compare it without the lock while more messages arrive.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return types;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> types;
};

// A desktop of one 1920x1080 display.
std::shared_ptr<testing::FakeDisplayListing> oneDisplay() {
    auto displays = std::make_shared<testing::FakeDisplayListing>();
    displays->list = {DisplayDescription{1, 0, 0, 1920, 1080, 1.0, true, "main"}};
    return displays;
}

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override { startServer(); }

    // Builds a server with real TLS, pairing and key storage on an otherwise fake desktop, and
    // returns once it listens. It is apart from SetUp so that a derived fixture can pass another
    // approval timeout.
    void startServer(double approvalTimeout = 120.0) {
        auto keychain = std::make_shared<FileKeychain>(home.dataHome() / "kestrune");
        // Uses the same keychain object as the server, so a test can read back which key the
        // server stored.
        keychainStore = std::make_shared<KeychainStore>(keychain, Pairing::keychainService, Pairing::keychainAccount);
        desktop = std::make_shared<testing::FakeDesktopEnvironment>();
        desktop->pieces.settings = settings;
        desktop->pieces.keychain = keychain;
        desktop->pieces.tlsListenerFactory = std::make_shared<PskTlsServerFactory>();
        desktop->pieces.hostName = "testhost";
        desktop->pieces.osVersion = "Test OS 1";
        desktop->pieces.displays = oneDisplay();
        desktop->pieces.powerControl = power;
        desktop->pieces.keepAwake = power;
        SessionServer::Options options;
        // Port 0 lets the system choose a free port; the real one comes with the running state
        // below.
        options.port = 0;
        options.approvalTimeoutSeconds = approvalTimeout;
        // The media feature's handler records what it gets.
        SessionServer::Features features;
        features.handlers = {media};
        server = SessionServer::create(desktop, options, std::move(features));
        // The log, state and approval callbacks are all set before start(), so the first events
        // are not lost. They may run on server threads, so each list has its own mutex.
        server->setLog([this](std::string_view line) {
            std::lock_guard lock(logMutex);
            if (std::getenv("KESTRUNE_TEST_VERBOSE")) std::fprintf(stderr, "log: %.*s\n", int(line.size()), line.data());
            logs.emplace_back(line);
        });
        server->onState = [this](const SessionServer::ServerState& state) {
            std::lock_guard lock(stateMutex);
            // Stored with its arrival time, which the restart test needs to measure the pause
            // between stopped and running.
            states.emplace_back(state, monotonicSeconds());
            stateChanged.notify_all();
        };
        server->access()->onApprovalRequest = [this](const ApprovalRequest& request) {
            std::lock_guard lock(requestMutex);
            requests.push_back(request);
            requestChanged.notify_all();
        };
        auto secret = server->start();
        // The log text is built only when the check fails. An ASSERT in a helper leaves just the
        // helper, but when called from SetUp it still keeps the test body from running.
        ASSERT_TRUE(secret) << "the server has no key; its log:\n" << logText();
        key = *secret;
        auto running = waitState(SessionServer::ServerState::Kind::running);
        ASSERT_TRUE(running);
        port = running->first.port;
    }

    // The first state of this kind reported since the last call, with the time it came.
    std::optional<std::pair<SessionServer::ServerState, double>> waitState(SessionServer::ServerState::Kind kind) {
        std::unique_lock lock(stateMutex);
        std::optional<std::pair<SessionServer::ServerState, double>> found;
        // The predicate copies the match while the lock is held. States that were already there
        // count, so a state that came before this call is found without waiting.
        stateChanged.wait_for(lock, 5s, [&] {
            for (const auto& entry : states)
                if (entry.first.kind == kind) {
                    found = entry;
                    return true;
                }
            return false;
        });
        // Drops states of every kind, also after a timeout. A test that waits for running can
        // therefore not ask afterwards for a stopped that came before it.
        states.clear();
        return found;
    }

    void TearDown() override {
        // Stopping runs on the server's queue and sync waits for it. The check for null is needed
        // because one test gives its server away.
        if (server) server->queue().sync([this] { server->stop(); });
        // Cleared only after the stop, so the stop can still report its state, and on the queue,
        // so no state callback is running meanwhile.
        if (server) server->queue().sync([this] { server->onState = nullptr; });
        // Members are destroyed in reverse order, so the mutexes and lists the callbacks use would
        // go before the server. Releasing it here avoids that.
        server.reset();
    }

    // Without an argument the server's current key is used. A handshake that fails throws
    // TestPeerError, which the tests for wrong and old keys rely on.
    std::unique_ptr<TestPeer> connect(std::optional<std::vector<uint8_t>> withKey = std::nullopt) {
        TestPeerOptions options;
        options.port = port;
        options.key = withKey.value_or(key);
        return TestPeer::connect(options);
    }

    msg::Hello hello(const std::string& device, const std::string& deviceId, const std::string& nonce) {
        msg::Hello h;
        h.app = "test";
        h.version = 1;
        h.device = device;
        h.deviceId = deviceId;
        h.verifyNonce = nonce;
        return h;
    }

    // Requests are never removed, so the index counts from the start of the server: 0 is the
    // first, and 1 exists only once a second phone had to ask. Gives nothing after the timeout.
    std::optional<ApprovalRequest> waitRequest(std::size_t index, double seconds = 5) {
        std::unique_lock lock(requestMutex);
        if (!requestChanged.wait_for(lock, std::chrono::duration<double>(seconds),
                                     [&] { return requests.size() > index; }))
            return std::nullopt;
        return requests[index];
    }

    // Approves a new phone through the pending flow and returns the connected peer.
    std::unique_ptr<TestPeer> pairNewPhone(const std::string& deviceId, std::size_t requestIndex = 0) {
        auto peer = connect();
        peer->send(hello("Pixel", deviceId, testing::peerNonce()));
        EXPECT_TRUE(peer->next<msg::Welcome>(5));
        // Takes the pending state off the peer, so the next state read below is the answer to the
        // approval.
        EXPECT_TRUE(peer->next<msg::SessionState>(5));
        auto request = waitRequest(requestIndex);
        // EXPECT with an if after it, because ASSERT can only be used in functions that return
        // void.
        EXPECT_TRUE(request);
        if (request) server->access()->resolve(request->id, true);
        auto approved = peer->next<msg::SessionState>(5);
        EXPECT_TRUE(approved && approved->approval == "approved");
        return peer;
    }

    // Reads session states until one carries this approval.
    static bool waitApproval(TestPeer& peer, const std::string& approval) {
        // The 5 s apply to each state, not to the whole search. States with another approval, or
        // none, are read and dropped.
        while (auto state = peer.next<msg::SessionState>(5)) {
            if (state->approval == approval) return true;
        }
        return false;
    }

    bool pingPongs(TestPeer& peer, int64_t id) {
        msg::Ping ping;
        ping.id = id;
        ping.t = 1.5;
        peer.send(ping);
        // Only the next pong is looked at; one with another id counts as a failure.
        auto pong = peer.next<msg::Pong>(5);
        return pong && pong->id == id;
    }

    std::string logText() {
        std::lock_guard lock(logMutex);
        std::string text;
        for (const auto& line : logs) text += line + "\n";
        return text;
    }

    // Looks only at the lines logged so far and does not wait, so call it after something that
    // proves the event has happened.
    bool logged(const std::string& text) {
        std::lock_guard lock(logMutex);
        return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    // Declared first and so destroyed last: the key files of the server and of keychainStore live
    // in it.
    testing::TempHome home;
    std::shared_ptr<testing::MemorySettingsStore> settings = std::make_shared<testing::MemorySettingsStore>();
    std::shared_ptr<KeychainStore> keychainStore;
    std::shared_ptr<testing::FakeDesktopEnvironment> desktop;
    std::shared_ptr<RecordingPower> power = std::make_shared<RecordingPower>();
    std::shared_ptr<MediaRecorder> media = std::make_shared<MediaRecorder>();
    std::shared_ptr<SessionServer> server;
    std::vector<uint8_t> key;
    uint16_t port = 0;

    std::mutex stateMutex;
    std::condition_variable stateChanged;
    std::vector<std::pair<SessionServer::ServerState, double>> states;
    std::mutex requestMutex;
    std::condition_variable requestChanged;
    std::vector<ApprovalRequest> requests;
    std::mutex logMutex;
    std::vector<std::string> logs;
};

const std::string kDeviceId = "phone-0123456789abcdef";

TEST_F(ServerFixture, NewPhoneWaitsWithMatchingCodeAndGetsDeferredMessagesReplayed) {
    auto peer = connect();
    const std::string phoneNonce = testing::peerNonce();
    // Before hello: dropped.
    msg::VideoConfig early;
    early.w = 640;
    early.h = 360;
    peer->send(early);
    msg::Ping ping;
    ping.id = 5;
    ping.t = 100.5;
    // A ping is answered even before hello, and its pong shows that the video request sent ahead
    // of it has been handled too.
    peer->send(ping);
    auto pong = peer->next<msg::Pong>(5);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->id, 5);
    EXPECT_EQ(pong->t, 100.5);
    ASSERT_TRUE(pong->mt);

    // The quotes in the device name test the escaping in the log line checked at the end.
    peer->send(hello("Pixel \"8\"", kDeviceId, phoneNonce));
    auto welcome = peer->next<msg::Welcome>(5);
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->name, "testhost");
    EXPECT_EQ(welcome->version, 1);
    EXPECT_EQ(welcome->caps.size(), 8u);
    auto pending = peer->next<msg::SessionState>(5);
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->approval, "pending");
    ASSERT_TRUE(pending->verifyNonce);

    auto request = waitRequest(0);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->rememberable);
    ASSERT_TRUE(request->code);
    // The phone side works out the code by itself from the shared key, the device id and both
    // nonces. The codes agree only if both ends used the same four values.
    EXPECT_EQ(*request->code, testing::peerVerificationCode(key, kDeviceId, phoneNonce, *pending->verifyNonce));

    // While pending: deferred, latest per type.
    msg::VideoConfig first;
    first.w = 320;
    first.h = 200;
    peer->send(first);
    msg::AudioConfig audio;
    peer->send(audio);
    msg::DisconnectPolicy policy;
    policy.onDisconnect = "sleep";
    policy.graceMs = 7000;
    peer->send(policy);
    // The same video request again: two are sent, but only one is replayed after the approval, and
    // it comes after the audio one.
    peer->send(first);
    ASSERT_TRUE(pingPongs(*peer, 6));  // also orders: everything above has been handled by now
    // The phone is still pending, so nothing may have reached the media handler.
    EXPECT_TRUE(media->snapshot().empty());

    server->access()->resolve(request->id, true);
    auto approved = peer->next<msg::SessionState>(5);
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->approval, "approved");
    // The approval comes in one session state and the right to control in a second one.
    auto control = peer->next<msg::SessionState>(5);
    ASSERT_TRUE(control);
    EXPECT_EQ(control->control, true);
    ASSERT_TRUE(media->waitCount(2, 5));
    EXPECT_EQ(media->snapshot(), (std::vector<std::string>{"audioConfig", "videoConfig"}));
    // The policy and the active session belong to the server's queue, so they are read there; sync
    // returns when the block is done.
    server->queue().sync([&] {
        EXPECT_EQ(server->disconnectPolicy(), (DisconnectPolicy{"sleep", 7000}));
        ASSERT_TRUE(server->activeSession());
    });
    EXPECT_EQ(power->count("holdAwake"), 1);
    EXPECT_TRUE(logged("access: holding \"Pixel \\\"8\\\"\" for approval"));
    EXPECT_EQ(server->access()->devices().size(), 1u);
}

TEST_F(ServerFixture, KnownPhoneIsAdmittedAtOnce) {
    auto first = pairNewPhone(kDeviceId);
    first->close();
    auto peer = connect();
    peer->send(hello("Pixel", kDeviceId, testing::peerNonce()));
    ASSERT_TRUE(peer->next<msg::Welcome>(5));
    auto state = peer->next<msg::SessionState>(5);
    ASSERT_TRUE(state);
    // A remembered phone gets no approval field at all, not "approved"; control is given in the
    // first state.
    EXPECT_FALSE(state->approval);
    EXPECT_EQ(state->control, true);
    // Pairing used request 0, so a request at index 1 would mean the user was asked again.
    EXPECT_FALSE(waitRequest(1, 0.3));
}

TEST_F(ServerFixture, DenyClosesThePhone) {
    auto peer = connect();
    peer->send(hello("Pixel", kDeviceId, testing::peerNonce()));
    auto request = waitRequest(0);
    ASSERT_TRUE(request);
    server->access()->resolve(request->id, false);
    // The denial is sent before the connection closes, so the phone can tell it from a lost
    // connection.
    ASSERT_TRUE(waitApproval(*peer, "denied"));
    EXPECT_TRUE(peer->waitClosed(5));
    EXPECT_TRUE(server->access()->devices().empty());
}

TEST_F(ServerFixture, RevokingAConnectedPhoneDropsIt) {
    auto peer = pairNewPhone(kDeviceId);
    auto devices = server->access()->devices();
    // Must hold before devices[0] is used. The entry's key names the device for revoke.
    ASSERT_EQ(devices.size(), 1u);
    server->access()->revoke(devices[0].key);
    ASSERT_TRUE(waitApproval(*peer, "revoked"));
    EXPECT_TRUE(peer->waitClosed(5));
    EXPECT_TRUE(server->access()->devices().empty());
}

TEST_F(ServerFixture, OnlyAnAuthenticatedSecondPhoneEndsTheFirst) {
    auto first = pairNewPhone(kDeviceId);

    // A plain TCP connection and a wrong-key handshake change nothing.
    int fd = connectTcp("127.0.0.1", port);
    // This socket never starts a handshake and stays open during the checks below, so the first
    // phone has to keep working beside it.
    ASSERT_GE(fd, 0);
    EXPECT_THROW(connect(std::vector<uint8_t>(32, 0x42)), TestPeerError);
    EXPECT_TRUE(pingPongs(*first, 11));
    EXPECT_FALSE(first->isClosed());
    ::close(fd);

    // A good second phone ends the first once its own handshake passed.
    auto second = connect();
    EXPECT_TRUE(first->waitClosed(5));
    EXPECT_TRUE(pingPongs(*second, 12));
    // The second phone has passed the handshake but sent no hello, and the first is gone, so there
    // is no active session.
    server->queue().sync([&] { EXPECT_FALSE(server->activeSession()); });
}

TEST_F(ServerFixture, ResetPairingRefusesTheOldKey) {
    auto peer = connect();
    ASSERT_TRUE(pingPongs(*peer, 1));
    const auto oldKey = key;
    auto newKey = server->resetPairing();
    ASSERT_TRUE(newKey);
    EXPECT_NE(*newKey, oldKey);
    EXPECT_TRUE(peer->waitClosed(5));
    // The new listener starts within the rotate fallback (on a new port, since the test asks for any).
    std::unique_ptr<TestPeer> fresh;
    // Tries up to 40 times with 100 ms between failures. The port is read anew each time, because
    // the old listener's port is no use once the new one is up.
    for (int attempt = 0; attempt < 40 && !fresh; ++attempt) {
        server->queue().sync([&] { port = server->boundPort(); });
        try {
            fresh = connect(*newKey);
        } catch (const TestPeerError&) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(pingPongs(*fresh, 2));
    // port now belongs to the new listener, so this shows the old key being refused there, not
    // just a closed port.
    EXPECT_THROW(connect(oldKey), TestPeerError);
    // The new key also has to be the stored one, or the next start would bring the old one back.
    EXPECT_EQ(keychainStore->load(), newKey);
}

TEST_F(ServerFixture, DisconnectPolicyRunsAfterGraceUnlessThePhoneReturns) {
    auto peer = pairNewPhone(kDeviceId);
    msg::DisconnectPolicy policy;
    policy.onDisconnect = "lock";
    policy.graceMs = 300;
    peer->send(policy);
    // Messages are handled in order, so the pong proves that the policy is in force before the
    // connection closes.
    ASSERT_TRUE(pingPongs(*peer, 1));

    // Back within the grace time: nothing happens.
    peer->close();
    auto again = connect();
    again->send(hello("Pixel", kDeviceId, testing::peerNonce()));
    ASSERT_TRUE(again->next<msg::Welcome>(5));
    // Twice the grace time of 300 ms: a timer that the return did not cancel would have fired by
    // now.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(power->count("lock"), 0);

    // Gone for good: the lock runs once after the grace time, and keep-awake is let go.
    again->close();
    EXPECT_TRUE(power->waitFor("lock", 5));
    // Leaves time for a second lock to show up before the count is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(power->count("lock"), 1);
    EXPECT_GE(power->count("releaseAwake"), 1);
    EXPECT_TRUE(logged("policy: session ended; lock in 300ms unless reconnected"));
}

TEST_F(ServerFixture, RestartKeepsASecondAfterStopAndReportsAFailedListener) {
    server->stopSharing();
    auto stopped = waitState(SessionServer::ServerState::Kind::stopped);
    ASSERT_TRUE(stopped);
    server->startSharing();
    // A repeated start while the first is still waiting must not cut the wait short.
    server->startSharing();
    auto running = waitState(SessionServer::ServerState::Kind::running);
    ASSERT_TRUE(running);
    // The pause is one second; 0.05 s is allowed for the moments at which the two states are
    // stamped.
    EXPECT_GE(running->second - stopped->second, 0.95);

    // A second server on the same port cannot listen: failed is reported and no key comes back from
    // a start on the queue.
    uint16_t busy = 0;
    // Read from the server again, because the restart asked for any port and may have got another
    // one than the fixture noted.
    server->queue().sync([&] { busy = server->boundPort(); });
    SessionServer::Options options;
    options.port = busy;
    auto other = SessionServer::create(desktop, options, SessionServer::Features{});
    std::optional<SessionServer::ServerState> failed;
    other->onState = [&](const SessionServer::ServerState& state) { failed = state; };
    // Begins as a present but empty vector, so the check below can only pass if start() really
    // returned nothing.
    std::optional<std::vector<uint8_t>> otherKey = std::vector<uint8_t>{};
    // On the queue, start() has to give its result directly. The failed state must also have been
    // reported by the time sync returns, as it is checked without a wait.
    other->queue().sync([&] { otherKey = other->start(); });
    EXPECT_FALSE(otherKey);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, SessionServer::ServerState::Kind::failed);
    EXPECT_FALSE(failed->error.empty());
}

TEST_F(ServerFixture, LastReferenceDroppedOnItsOwnQueueIsSafe) {
    // Watches the server without keeping it alive.
    std::weak_ptr<SessionServer> weak = server;
    server->queue().sync([this] { server->stop(); });
    std::promise<void> done;
    SessionServer* raw = server.get();
    // The task copies only the outer pointer, so the server keeps a single owner and the reset
    // inside the task destroys it. Capturing the server's own pointer would tie its end to the
    // moment the task object is destroyed.
    auto holder = std::make_shared<std::shared_ptr<SessionServer>>(std::move(server));
    raw->queue().post([holder, &done] {
        holder->reset();  // the server's destructor runs on its own queue
        done.set_value();
    });
    // May run before or after the task; the task's copy of the outer pointer keeps the inner one
    // alive until then.
    holder.reset();
    // A destructor that waited for its own queue would never finish; the time limit turns that
    // into a failure.
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    // The promise is set after the destructor returned, so the result is already settled here.
    // TearDown then finds server empty and skips the stop.
    EXPECT_TRUE(weak.expired());
}

class ShortTimeoutFixture : public ServerFixture {
protected:
    // Half a second in place of the default 120 s, so a test can sit through the timeout.
    void SetUp() override { startServer(0.5); }
};

TEST_F(ShortTimeoutFixture, UnansweredRequestTimesOut) {
    auto peer = connect();
    peer->send(hello("Pixel", kDeviceId, testing::peerNonce()));
    ASSERT_TRUE(waitRequest(0));
    ASSERT_TRUE(waitApproval(*peer, "denied"));
    EXPECT_TRUE(peer->waitClosed(5));
    // Request ids count from 1, while waitRequest counts from 0, so this is the request waited for
    // above.
    EXPECT_TRUE(logged("access: request 1 timed out"));
}

}  // namespace
}  // namespace kestrune
