// The phone's input through the real session server on loopback (listener, TLS-PSK channel, access,
// router, the input handler and controller), posted to recording input events instead of a desktop.
#include "core/Access/AccessController.h"
#include "core/Input/InputController.h"
#include "core/Pairing/KeychainStore.h"
#include "core/Pairing/Pairing.h"
#include "core/Server/SessionServer.h"
#include "platform/Crypto/Crypto.h"
#include "platform/Net/PskTlsServer.h"
#include "platform/Storage/FileKeychain.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/fakes/FakeDesktopEnvironment.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"
#include "tests/fixtures/fakes/RecordingInputEvents.h"
#include "tests/fixtures/peer/PeerInputScript.h"
#include "tests/fixtures/peer/PeerVerificationCode.h"
#include "tests/fixtures/peer/TestPeer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Drives a real session server inside the test process and checks which input events it posts and
// what it keeps in the settings. SetUp only assembles the desktop's pieces; a test calls
// startServer itself, so it can store settings beforehand. Server callbacks write the port, the
// approval requests and the log under one mutex and signal a condition variable, on which
// startServer and approveNext wait. admittedPhone then connects with that port and key and returns
// once the phone is approved. TearDown stops the server while the state its callbacks use still
// exists.
class InputSession : public ::testing::Test {
protected:
    void SetUp() override {
        desktop->pieces.settings = settings;
        desktop->pieces.keychain = std::make_shared<FileKeychain>(home.dataHome() / "kestrune");
        desktop->pieces.tlsListenerFactory = std::make_shared<PskTlsServerFactory>();
        auto displays = std::make_shared<testing::FakeDisplayListing>();
        displays->list = {DisplayDescription{1, 0, 0, 1920, 1080, 1.0, true, "main"}};
        desktop->pieces.displays = displays;
        desktop->pieces.inputEvents = events;
    }

    void startServer() {
        SessionServer::Options options;
        options.port = 0;
        // The desktop's own features, without per-session media (the fake desktop has no screen).
        SessionMedia::Options media;
        media.log = [this](std::string_view line) { record(line); };  // the features' log hook
        auto features = SessionServer::Features::forDesktop(desktop, std::move(media));
        features.makeMedia = nullptr;
        // Taken before features is moved into the server; the tests read the held input and flush
        // its record through these two.
        input = features.input;
        recovery = features.recovery;
        server = SessionServer::create(desktop, options, std::move(features));
        server->setLog([this](std::string_view line) { record(line); });
        server->onState = [this](const SessionServer::ServerState& state) {
            std::lock_guard lock(mutex);
            // Port 0 lets the system choose a free port, so the real one is known only from the
            // running state. The wait at the end of startServer tests this value first, so a
            // report that came before the wait is not missed.
            if (state.kind == SessionServer::ServerState::Kind::running) port = state.port;
            changed.notify_all();
        };
        server->access()->onApprovalRequest = [this](const ApprovalRequest& request) {
            std::lock_guard lock(mutex);
            requests.push_back(request.id);
            changed.notify_all();
        };
        auto secret = server->start();
        ASSERT_TRUE(secret) << "the server has no key; its log:\n" << logText();
        key = *secret;
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [this] { return port != 0; }));
    }

    void TearDown() override {
        if (!server) return;
        // Both steps run on the server's queue, so onState is cleared only after stop has
        // returned. The reset must follow here: mutex and logs are declared after server and would
        // be destroyed before it, while the log callback still refers to them.
        server->queue().sync([this] { server->stop(); });
        server->queue().sync([this] { server->onState = nullptr; });
        server.reset();
    }

    // Approves the first pending request.
    bool approveNext(double seconds = 5) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !requests.empty(); }))
            return false;
        auto id = requests.front();
        requests.erase(requests.begin());
        // Released before resolve, because the state and log callbacks take the same mutex and
        // could otherwise block while the request is being resolved.
        lock.unlock();
        server->access()->resolve(id, true);
        return true;
    }

    std::unique_ptr<TestPeer> admittedPhone() {
        TestPeerOptions options;
        options.port = port;
        options.key = key;
        auto peer = TestPeer::connect(options);
        msg::Hello hello;
        hello.app = "test";
        hello.version = 1;
        hello.device = "Pixel";
        hello.deviceId = "phone-input-0001";
        hello.verifyNonce = testing::peerNonce();
        peer->send(hello);
        EXPECT_TRUE(approveNext());
        // Skips states such as the pending one until the approved one arrives, waiting up to 5
        // seconds for each. Without it the test is marked as failed, but the peer is still
        // returned, so callers do not dereference null.
        while (auto state = peer->next<msg::SessionState>(5))
            if (state->approval == "approved") return peer;
        ADD_FAILURE() << "not approved";
        return peer;
    }

    // Everything the phone sent so far has been handled once a ping is answered.
    static bool settled(TestPeer& peer) {
        msg::Ping ping;
        ping.id = 77;
        ping.t = 1;
        peer.send(ping);
        return peer.next<msg::Pong>(5).has_value();
    }

    void record(std::string_view line) {
        std::lock_guard lock(mutex);
        logs.emplace_back(line);
    }

    std::string logText() {
        std::lock_guard lock(mutex);
        std::string text;
        for (const auto& line : logs) text += line + "\n";
        return text;
    }

    bool logged(const std::string& line) {
        std::lock_guard lock(mutex);
        return std::find(logs.begin(), logs.end(), line) != logs.end();
    }

    testing::TempHome home;
    std::shared_ptr<testing::MemorySettingsStore> settings = std::make_shared<testing::MemorySettingsStore>();
    std::shared_ptr<testing::RecordingInputEvents> events = std::make_shared<testing::RecordingInputEvents>();
    std::shared_ptr<testing::FakeDesktopEnvironment> desktop = std::make_shared<testing::FakeDesktopEnvironment>();
    std::shared_ptr<InputController> input;
    std::shared_ptr<RecoveryService> recovery;
    std::shared_ptr<SessionServer> server;
    std::vector<uint8_t> key;
    uint16_t port = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> logs;
    std::vector<int64_t> requests;
};

TEST_F(InputSession, APhoneThatGoesMidDragLeavesNothingPressed) {
    startServer();
    auto phone = admittedPhone();
    phone->sendJson(R"({"type":"input.drag","button":"left"})");
    phone->sendJson(R"({"type":"input.pointer","dx":5,"dy":0})");
    phone->sendJson(R"({"type":"input.key","key":55})");
    ASSERT_TRUE(settled(*phone));
    // The button goes down at 100,100 and dx 5 moves the pointer to 105,100. take() also empties
    // the recorder, so the later check sees only the releases.
    EXPECT_EQ(events->take(), (std::vector<std::string>{"button 0 down 100,100", "motion 105,100",
                                                        "key 55 down 0x100000"}));
    EXPECT_TRUE(logged("input trusted=true pointer 5.0,0.0"));
    // The record is kept while it is held, for a restart after a crash.
    recovery->flush();
    // Key 55 is stored under modifiers, not keys. The flush comes first so that the settings hold
    // the current record when they are read.
    EXPECT_EQ(settings->data("input.held"), R"({"buttons":[0],"keys":[],"modifiers":[55]})");

    phone->close();
    ASSERT_TRUE(events->waitCount(2, 5));
    // An empty sync returns once the queue has reached it, so the cleanup already queued there is
    // finished before the held state is checked.
    server->queue().sync([] {});
    EXPECT_EQ(events->take(), (std::vector<std::string>{"key 55 up 0x0", "button 0 up 105,100"}));
    EXPECT_TRUE(input->currentHeld().isEmpty());
    recovery->flush();
    EXPECT_FALSE(settings->hasValue("input.held"));
}

TEST_F(InputSession, TheFirstStartReleasesWhatTheLastRunLeftHeld) {
    // Stored before startServer, because the release happens during the start.
    settings->setData("input.held", R"({"buttons":[1],"keys":[8],"modifiers":[]})");
    startServer();
    EXPECT_EQ(events->take(), (std::vector<std::string>{"key 8 up 0x0", "button 1 up 100,100"}));
    EXPECT_TRUE(logged("recovery: an unclean exit left input held (1 button(s), 1 key(s), 0 modifier(s)); "
                       "release events posted"));
    EXPECT_FALSE(settings->hasValue("input.held"));
}

TEST_F(InputSession, ThePeerProgramPlaysAnInputScript) {
    startServer();
    const auto script = home.path() / "input.jsonl";
    {
        // The inner braces close the file before the peer program reads it. The blank line and the
        // CRLF ending are input the script reader has to accept.
        std::ofstream file(script);
        file << R"({"type":"input.pointer","dx":5,"dy":0})" << "\n\n"
             << R"({"sleepMs":20})" << "\n"
             << R"({"type":"input.click","button":"right"})" << "\n"
             << R"({"type":"input.text","chars":"Ok"})" << "\r\n";
    }
    // runProgram returns only when the peer has ended, so it runs on another thread while this one
    // approves the phone.
    auto run = std::async(std::launch::async, [&] {
        return testing::runProgram({std::string(KESTRUNE_BIN_DIR) + "/kestrune-peer", "--connect",
                                    "127.0.0.1:" + std::to_string(port), "--key", crypto::hex(key), "--hello", "Pixel",
                                    "--input-script", script.string(), "--seconds", "1"},
                                   30s);
    });
    ASSERT_TRUE(approveNext(10));
    EXPECT_EQ(run.get().status, 0);
    ASSERT_TRUE(events->waitCount(9, 5));
    // Nine events: one motion, two for the click and six for the text. The capital O wraps key 31
    // in key 56 with flags 0x20000, which makes four; the plain k needs only key 40 down and up.
    EXPECT_EQ(events->events(),
              (std::vector<std::string>{"motion 105,100", "button 1 down 105,100", "button 1 up 105,100",
                                        "key 56 down 0x20000", "key 31 down 0x20000", "key 31 up 0x20000",
                                        "key 56 up 0x0", "key 40 down 0x0", "key 40 up 0x0"}));
}

TEST(PeerInputScript, ReadsMessagesAndPausesAndRejectsBadLines) {
    // The CRLF is stripped, the empty and the blank line give no step, and the message text is
    // kept as written.
    auto script = PeerInputScript::parse("{\"type\":\"input.key\",\"key\":1}\r\n\n  \n{\"sleepMs\":250}\n");
    EXPECT_EQ(script.steps(), (std::vector<PeerInputScript::Step>{PeerInputScript::Send{R"({"type":"input.key","key":1})"},
                                                                  PeerInputScript::Sleep{250}}));
    // A pause must be a whole number, not negative and not too long: 250 passes above, while
    // 600000 (ten minutes) is refused.
    for (const char* bad : {"not json", "[1]", "{\"sleepMs\":-1}", "{\"sleepMs\":1.5}", "{\"sleepMs\":600000}"})
        EXPECT_THROW(PeerInputScript::parse(bad), std::runtime_error) << bad;
    EXPECT_THROW(PeerInputScript::read("/nonexistent/script"), std::runtime_error);
}

}  // namespace
}  // namespace kestrune
