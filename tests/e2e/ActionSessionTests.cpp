// The phone's shortcut buttons end to end: the peer program plays "input.action" messages through the real
// session server on loopback, over a desktop whose input and actions are a private X server's.
#include "core/Access/AccessController.h"
#include "core/Server/SessionServer.h"
#include "platform/Net/PskTlsServer.h"
#include "platform/Storage/FileKeychain.h"
#include "platform/linux/X11/X11DesktopActions.h"
#include "platform/linux/X11/X11InputEvents.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/env/X11EventRecorder.h"
#include "tests/fixtures/env/X11ServerTest.h"
#include "tests/fixtures/fakes/FakeDesktopEnvironment.h"

#include <X11/X.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::RecordedInputEvent;

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

class ActionSession : public testing::X11ServerTest {};

TEST_F(ActionSession, ThePeersCopyReachesTheFocusedWindowAndAnActionWithoutMeaningIsAnswered) {
    const std::string display = server->displayName();
    ASSERT_EQ(testing::runCommand("setxkbmap -display " + display + " us").status, 0);
    auto recorder = testing::X11EventRecorder::start(display, 0, 0, 1920, 1080);
    ASSERT_NE(recorder, nullptr);

    testing::TempHome home;
    auto desktop = std::make_shared<testing::FakeDesktopEnvironment>();
    desktop->pieces.keychain = std::make_shared<FileKeychain>(home.dataHome() / "kestrune");
    desktop->pieces.tlsListenerFactory = std::make_shared<PskTlsServerFactory>();
    desktop->pieces.inputEvents = std::make_shared<X11InputEvents>(display);
    desktop->pieces.desktopActions = std::make_shared<X11DesktopActions>(display);

    std::mutex mutex;
    std::condition_variable changed;
    uint16_t port = 0;
    std::vector<int64_t> requests;
    std::vector<std::string> logs;
    SessionServer::Options options;
    options.port = 0;
    SessionMedia::Options media;
    media.log = [&](std::string_view line) {
        std::lock_guard lock(mutex);
        logs.emplace_back(line);
    };
    auto features = SessionServer::Features::forDesktop(desktop, std::move(media));
    features.makeMedia = nullptr;
    auto server = SessionServer::create(desktop, options, std::move(features));
    server->onState = [&](const SessionServer::ServerState& state) {
        std::lock_guard lock(mutex);
        if (state.kind == SessionServer::ServerState::Kind::running) port = state.port;
        changed.notify_all();
    };
    server->access()->onApprovalRequest = [&](const ApprovalRequest& request) {
        std::lock_guard lock(mutex);
        requests.push_back(request.id);
        changed.notify_all();
    };
    const auto key = server->start().value();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return port != 0; }));
    }

    const auto script = home.path() / "actions.jsonl";
    {
        std::ofstream file(script);
        file << R"({"type":"input.action","name":"copy"})" << "\n"
             << R"({"type":"input.action","name":"appExpose"})" << "\n";
    }
    auto run = std::async(std::launch::async, [&] {
        return testing::runProgram({std::string(KESTRUNE_BIN_DIR) + "/kestrune-peer", "--connect",
                                    "127.0.0.1:" + std::to_string(port), "--key", hex(key), "--hello", "Pixel",
                                    "--input-script", script.string(), "--seconds", "2"},
                                   30s);
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !requests.empty(); }));
    }
    server->access()->resolve(requests.front(), true);
    const auto result = run.get();
    EXPECT_EQ(result.status, 0);
    bool answered = false;
    for (const auto& line : result.lines)
        answered = answered || (line.find("\"actionUnavailable\"") != std::string::npos &&
                                line.find("\"appExpose\"") != std::string::npos);
    EXPECT_TRUE(answered) << "the peer printed no actionUnavailable for appExpose";

    // Control down, then c with Control held.
    std::vector<RecordedInputEvent> presses;
    for (int round = 0; round < 50 && presses.size() < 2; ++round) {
        for (const auto& e : recorder->waitFor(1, 200ms))
            if (e.kind == RecordedInputEvent::Kind::keyPress) presses.push_back(e);
    }
    ASSERT_GE(presses.size(), 2u);
    EXPECT_EQ(presses[0].keysym, static_cast<unsigned long>(XK_Control_L));
    EXPECT_EQ(presses[1].keysym, static_cast<unsigned long>(XK_c));
    EXPECT_NE(presses[1].state & ControlMask, 0u);
    {
        std::lock_guard lock(mutex);
        EXPECT_NE(std::find(logs.begin(), logs.end(), "action: copy \u2192 [letterChord c 0x100000]"), logs.end());
    }

    server->queue().sync([&] { server->stop(); });
    server->queue().sync([&] { server->onState = nullptr; });
}

}  // namespace
}  // namespace kestrune
