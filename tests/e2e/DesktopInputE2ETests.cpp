// The phone's input on a real X server, end to end: the kestrune-host program (the real Linux desktop:
// XTest, the RandR displays, the settings file) driven by kestrune-peer's input script, with a recorder
// client on the screen checking what arrives. Then a host killed while holding keys, and the next start
// releasing them.
#include "app/wiring/DesktopServer.h"
#include "platform/Storage/SettingsStore.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/PollUntil.h"
#include "tests/fixtures/env/ScopedVariable.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/env/X11EventRecorder.h"
#include "tests/fixtures/env/X11ServerTest.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::RecordedInputEvent;
using testing::typedText;
using Kind = RecordedInputEvent::Kind;

const std::string kBin = KESTRUNE_BIN_DIR;

// The keys the X server has down now, as keycodes.
std::vector<int> keysDown(const std::string& displayName) {
    std::vector<int> down;
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return {-1};
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XCloseDisplay(display);
    for (int i = 0; i < 256; ++i)
        if (keys[i / 8] & (1 << (i % 8))) down.push_back(i);
    return down;
}

class DesktopInput : public testing::X11ServerTest {
protected:
    void SetUp() override {
        X11ServerTest::SetUp();
        display = server->displayName();
        recorder = testing::X11EventRecorder::start(display, 0, 0, 1920, 1080);
        ASSERT_NE(recorder, nullptr);
        // A key held by the phone would repeat; only what was posted is of interest here.
        Display* x = XOpenDisplay(display.c_str());
        ASSERT_NE(x, nullptr);
        XAutoRepeatOff(x);
        XCloseDisplay(x);
    }

    // Takes events until `done` holds for all of them so far (at most 15 s).
    std::vector<RecordedInputEvent> eventsUntil(const std::function<bool(const std::vector<RecordedInputEvent>&)>& done) {
        std::vector<RecordedInputEvent> events;
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (!done(events) && std::chrono::steady_clock::now() < end)
            for (auto& e : recorder->waitFor(1, 200ms)) events.push_back(std::move(e));
        return events;
    }

    std::string display;
    std::unique_ptr<testing::X11EventRecorder> recorder;
};

// The host program as a person starts it, on this test's X server and in a temporary home.
struct HostProgram {
    explicit HostProgram(const std::string& displayName) : displayVariable("DISPLAY", displayName) {
        process = std::make_unique<ChildProcess>(
            std::vector<std::string>{kBin + "/kestrune-host", "--port", "0", "--approve-all"}, "", true);
        while (auto line = process->readLine(10s)) {
            if (line->rfind("KESTRUNE_PORT=", 0) == 0) port = line->substr(14);
            if (line->rfind("KESTRUNE_KEY=", 0) == 0) key = line->substr(13);
            if (!port.empty() && !key.empty()) break;
        }
    }
    testing::TempHome home;
    testing::ScopedVariable displayVariable;
    std::unique_ptr<ChildProcess> process;
    std::string port;
    std::string key;
};

TEST_F(DesktopInput, ThePhoneMovesClicksTypesAndChordsThroughTheHostProgram) {
    HostProgram host(display);
    ASSERT_FALSE(host.port.empty());
    const auto script = host.home.path() / "input.jsonl";
    {
        std::ofstream file(script);
        // Command + c (Mac code 8), then Shift and "a" (0) pressed and never released: the phone goes away
        // holding them.
        file << R"({"type":"input.pointerTo","x":0.25,"y":0.5,"display":1})" << "\n"
             << R"({"type":"input.click","button":"left"})" << "\n"
             << R"({"type":"input.text","chars":"é日本 ok"})" << "\n"
             << R"({"type":"input.key","key":8,"down":true,"mods":["cmd"]})" << "\n"
             << R"({"type":"input.key","key":8,"down":false,"mods":["cmd"]})" << "\n"
             << R"({"type":"input.key","key":56,"down":true,"mods":["shift"]})" << "\n"
             << R"({"type":"input.key","key":0,"down":true,"mods":["shift"]})" << "\n";
    }
    ChildProcess phone({kBin + "/kestrune-peer", "--connect", "127.0.0.1:" + host.port, "--key", host.key,
                        "--hello", "Pixel", "--input-script", script.string(), "--seconds", "1"});

    auto events = eventsUntil([](const auto& events) {
        return std::count_if(events.begin(), events.end(),
                             [](const auto& e) { return e.kind == Kind::keyPress && e.text == "A"; }) > 0;
    });
    ASSERT_EQ(phone.waitExit(15s), 0);  // the time ran out with the connection open

    // The pointer went a quarter across the main display, halfway down, and clicked there.
    auto motion = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.kind == Kind::motion; });
    ASSERT_NE(motion, events.end());
    EXPECT_EQ(motion->x, 480);
    EXPECT_EQ(motion->y, 540);
    std::vector<std::pair<Kind, unsigned int>> buttons;
    for (const auto& e : events)
        if (e.kind == Kind::buttonPress || e.kind == Kind::buttonRelease) {
            buttons.emplace_back(e.kind, e.button);
            EXPECT_EQ(e.x, 480);
        }
    EXPECT_EQ(buttons, (std::vector<std::pair<Kind, unsigned int>>{{Kind::buttonPress, 1}, {Kind::buttonRelease, 1}}));

    // The text, then c with Super held, then the held Shift and A.
    std::vector<RecordedInputEvent> presses;
    std::copy_if(events.begin(), events.end(), std::back_inserter(presses),
                 [](const auto& e) { return e.kind == Kind::keyPress; });
    EXPECT_EQ(typedText(events), "é日本 okcA");
    auto chord = std::find_if(presses.begin(), presses.end(), [](const auto& e) { return e.keysym == XK_c; });
    ASSERT_NE(chord, presses.end());
    EXPECT_TRUE(chord->state & Mod4Mask);
    ASSERT_NE(chord, presses.begin());
    EXPECT_EQ(std::prev(chord)->keysym, XK_Super_L);
    EXPECT_TRUE(presses.back().state & ShiftMask);

    // The session closed with Shift and A down: both come up, and nothing stays pressed.
    auto releases = eventsUntil([](const auto& events) {
        return std::count_if(events.begin(), events.end(), [](const auto& e) { return e.kind == Kind::keyRelease; }) >= 2;
    });
    std::vector<unsigned long> released;
    for (const auto& e : releases)
        if (e.kind == Kind::keyRelease) released.push_back(e.keysym);
    EXPECT_EQ(released, (std::vector<unsigned long>{XK_Shift_L, XK_a}));
    EXPECT_EQ(keysDown(display), std::vector<int>{});
}

// A controller in another process presses Command and "a", writes its record and is killed.
class KilledHolder : public DesktopInput {
protected:
    void killHolderHolding(const std::filesystem::path& settings) {
        ChildProcess holder({kBin + "/kestrune-input-holder", "--display", display, "--settings", settings.string(),
                             "--key", "55", "--key", "0"});
        ASSERT_EQ(holder.readLine(10s), "held");
        ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
        EXPECT_EQ(holder.waitExit(10s), std::nullopt);  // reaped: it ended by the signal
        ASSERT_FALSE(holder.started());
        // X keeps what a vanished XTest client pressed: the keys are still down.
        const auto down = keysDown(display);
        ASSERT_EQ(down.size(), 2u);
        stuck = down;
        recorder->takeAll();
    }

    std::vector<int> stuck;
};

TEST_F(KilledHolder, TheNextServerStartReleasesWhatAKilledHostHeld) {
    testing::TempHome home;
    const auto settings = home.configHome() / "kestrune" / "settings.json";
    std::filesystem::create_directories(settings.parent_path());
    killHolderHolding(settings);
    ASSERT_FALSE(HasFatalFailure());

    std::mutex mutex;
    std::vector<std::string> lines;
    DesktopServer::Options options;
    options.desktop.displayName = display;
    options.desktop.audio = false;
    options.desktop.advertise = false;
    options.desktop.settingsPath = settings;
    options.desktop.keychainFolder = home.dataHome() / "kestrune";
    options.server.port = 0;
    auto made = DesktopServer::make(options, [&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    ASSERT_TRUE(made.server->start().has_value());
    EXPECT_TRUE(testing::pollUntil([&] { return keysDown(display).empty(); }))
        << "still down: " << keysDown(display).size();

    const auto releases = eventsUntil([](const auto& events) { return events.size() >= 2; });
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(releases[0].kind, Kind::keyRelease);
    EXPECT_EQ(releases[0].keysym, XK_Super_L);  // the modifier first, then the key
    EXPECT_EQ(releases[1].kind, Kind::keyRelease);
    EXPECT_EQ(releases[1].keysym, XK_a);
    {
        std::lock_guard lock(mutex);
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "recovery: an unclean exit left input held (0 button(s), 1 key(s), 1 modifier(s)); "
                            "release events posted"),
                  lines.end());
    }
    EXPECT_FALSE(made.desktop->settings()->hasValue("input.held"));
    made.server->queue().sync([&] { made.server->stop(); });
}

}  // namespace
}  // namespace kestrune
