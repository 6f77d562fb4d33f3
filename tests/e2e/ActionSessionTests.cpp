// The phone's shortcut buttons end to end: the peer program plays "input.action" messages through the real
// session server on loopback, over a desktop whose input and actions are a private X server's.
#include "platform/Net/PskTlsServer.h"
#include "platform/Storage/FileKeychain.h"
#include "platform/linux/X11/X11DesktopActions.h"
#include "platform/linux/X11/X11InputEvents.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/LoopbackSessionServer.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/env/X11EventRecorder.h"
#include "tests/fixtures/env/X11ServerTest.h"
#include "tests/fixtures/fakes/FakeDesktopEnvironment.h"

#include <X11/X.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::RecordedInputEvent;

class ActionSession : public testing::X11ServerTest {};

TEST_F(ActionSession, ThePeersCopyReachesTheFocusedWindowAndAnActionWithoutMeaningIsAnswered) {
    const std::string display = server->displayName();
    // A fixed layout makes the keysyms checked below independent of how the X server was set up.
    ASSERT_EQ(testing::runCommand("setxkbmap -display " + display + " us").status, 0);
    // Started before the session, so the first key press can't slip by unrecorded.
    auto recorder = testing::X11EventRecorder::start(display, 0, 0, 1920, 1080);
    ASSERT_NE(recorder, nullptr);

    testing::TempHome home;
    auto desktop = std::make_shared<testing::FakeDesktopEnvironment>();
    desktop->pieces.keychain = std::make_shared<FileKeychain>(home.dataHome() / "kestrune");
    desktop->pieces.tlsListenerFactory = std::make_shared<PskTlsServerFactory>();
    // Input and actions go to the same display that the recorder watches.
    desktop->pieces.inputEvents = std::make_shared<X11InputEvents>(display);
    desktop->pieces.desktopActions = std::make_shared<X11DesktopActions>(display);

    std::mutex mutex;
    std::vector<std::string> logs;
    // Lines may arrive from the server's threads while the test runs, hence the lock around logs.
    auto host = testing::LoopbackSessionServer::start(desktop, [&](std::string_view line) {
        std::lock_guard lock(mutex);
        logs.emplace_back(line);
    });
    ASSERT_TRUE(host);

    const auto script = home.path() / "actions.jsonl";
    {
        std::ofstream file(script);
        // One JSON message per line. The first has a key chord on this desktop, the second has no
        // counterpart and must be answered with an error.
        file << R"({"type":"input.action","name":"copy"})" << "\n"
             << R"({"type":"input.action","name":"appExpose"})" << "\n";
    }
    // The peer runs on another thread because it has to be approved while it is running, and the
    // call returns only when the program ends or 30 s have passed.
    auto run = std::async(std::launch::async, [&] {
        return testing::runProgram(host->peerCommand({"--input-script", script.string(), "--seconds", "2"}), 30s);
    });
    ASSERT_TRUE(host->approveNext());
    const auto result = run.get();
    EXPECT_EQ(result.status, 0);
    bool answered = false;
    // Both words must be in the same line, so an error about another action does not count.
    for (const auto& line : result.lines)
        answered = answered || (line.find("\"actionUnavailable\"") != std::string::npos &&
                                line.find("\"appExpose\"") != std::string::npos);
    EXPECT_TRUE(answered) << "the peer printed no actionUnavailable for appExpose";

    // Control down, then c with Control held.
    std::vector<RecordedInputEvent> presses;
    // Up to 50 waits of at most 200 ms each, about 10 s in all. Events other than key presses are
    // dropped, so releases don't shift the two entries checked below.
    for (int round = 0; round < 50 && presses.size() < 2; ++round) {
        for (const auto& e : recorder->waitFor(1, 200ms))
            if (e.kind == RecordedInputEvent::Kind::keyPress) presses.push_back(e);
    }
    ASSERT_GE(presses.size(), 2u);
    EXPECT_EQ(presses[0].keysym, static_cast<unsigned long>(XK_Control_L));
    EXPECT_EQ(presses[1].keysym, static_cast<unsigned long>(XK_c));
    // X reports the modifiers held just before an event, so this bit on the c press shows that
    // Control was still down.
    EXPECT_NE(presses[1].state & ControlMask, 0u);
    {
        // The session is still running here, so the log is read under the same lock that its
        // callback takes.
        std::lock_guard lock(mutex);
        EXPECT_NE(std::find(logs.begin(), logs.end(), "action: copy \u2192 [letterChord c 0x100000]"), logs.end());
    }
}

}  // namespace
}  // namespace kestrune
