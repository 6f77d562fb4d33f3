// The shortcut buttons on a real X server: keys as the recorder window receives them, the workspaces and
// the shown desktop through openbox, and the app switcher's Alt+Tab presses.
#include "platform/linux/X11/X11DesktopActions.h"

#include "core/Actions/ActionMessageHandler.h"
#include "core/Actions/LiveActionEffects.h"
#include "core/Actions/SwitcherAltInput.h"
#include "core/Input/InputController.h"
#include "core/Protocol/MessageCodec.h"
#include "platform/linux/X11/X11InputEvents.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/PollUntil.h"
#include "tests/fixtures/env/X11EventRecorder.h"
#include "tests/fixtures/env/X11ServerTest.h"
#include "tests/fixtures/fakes/FakeDisplayListing.h"
#include "tests/fixtures/fakes/FakeSessionParts.h"

#include <X11/XF86keysym.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using testing::RecordedInputEvent;
using Kind = RecordedInputEvent::Kind;
using namespace std::chrono_literals;

// The key events among the recorded ones.
std::vector<RecordedInputEvent> keyEvents(const std::vector<RecordedInputEvent>& events) {
    std::vector<RecordedInputEvent> keys;
    for (const auto& e : events)
        if (e.kind == Kind::keyPress || e.kind == Kind::keyRelease) keys.push_back(e);
    return keys;
}

// A root window CARDINAL property of the display, or nothing.
std::optional<unsigned long> rootCardinal(const std::string& displayName, const char* name) {
    // Each call opens its own connection, so the answer is what the server holds now and doesn't
    // hang on actions.
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    // A property of another type still gives Success, but with no items, so count is checked as
    // well. Xlib returns format 32 items as unsigned long, 8 bytes on 64-bit Linux, which is why
    // the value is read through that type and not as uint32_t.
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        value = *reinterpret_cast<unsigned long*>(data);
    // data can be set even when the checks above fail, so it is freed on its own condition.
    if (data) XFree(data);
    XCloseDisplay(display);
    return value;
}

// Sends keys into the server through actions or effects and reads them back from a recorder window
// that covers 1920 x 1080. effects is built on the same events and actions objects, so a test can
// post a chord at the top or call the layer below it.
class X11DesktopActionsTest : public testing::X11ServerTest {
protected:
    void SetUp() override {
        X11ServerTest::SetUp();
        display = server->displayName();
        ASSERT_EQ(testing::runCommand("setxkbmap -display " + display + " us").status, 0);
        recorder = testing::X11EventRecorder::start(display, 0, 0, 1920, 1080);
        ASSERT_NE(recorder, nullptr);
        actions = std::make_shared<X11DesktopActions>(display);
        events = std::make_shared<X11InputEvents>(display);
        effects = std::make_shared<LiveActionEffects>(nullptr, events, actions);
    }

    // Waits for `count` key events (a press and a release per key), and takes them.
    std::vector<RecordedInputEvent> keys(size_t count) {
        std::vector<RecordedInputEvent> all;
        // Up to 50 rounds of 200 ms, so about 10 s. Each round asks for what is still missing,
        // since events other than keys may be among those waitFor returns. On a timeout the list
        // is short, which is why callers check its size before they index it.
        for (int round = 0; round < 50 && all.size() < count; ++round) {
            auto more = keyEvents(recorder->waitFor(count - all.size(), 200ms));
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }

    std::string display;
    std::unique_ptr<testing::X11EventRecorder> recorder;
    std::shared_ptr<X11DesktopActions> actions;
    std::shared_ptr<X11InputEvents> events;
    std::shared_ptr<LiveActionEffects> effects;
};

TEST_F(X11DesktopActionsTest, MediaAndSpecialKeysArriveAsTheirKeysyms) {
    struct Case {
        SystemKey key;
        KeySym keysym;
    };
    const std::vector<Case> cases = {
        {SystemKey::soundUp, XF86XK_AudioRaiseVolume}, {SystemKey::soundDown, XF86XK_AudioLowerVolume},
        {SystemKey::mute, XF86XK_AudioMute},           {SystemKey::play, XF86XK_AudioPlay},
        {SystemKey::next, XF86XK_AudioNext},           {SystemKey::previous, XF86XK_AudioPrev},
        {SystemKey::brightnessUp, XF86XK_MonBrightnessUp}, {SystemKey::brightnessDown, XF86XK_MonBrightnessDown},
    };
    for (const auto& c : cases) ASSERT_TRUE(effects->post(c.key));
    const auto got = keys(cases.size() * 2);
    ASSERT_EQ(got.size(), cases.size() * 2);
    // Each key gives a press and then a release, in the order posted: play, at i = 3, is got[6]
    // and got[7].
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[2 * i].kind, Kind::keyPress) << i;
        EXPECT_EQ(got[2 * i].keysym, cases[i].keysym) << i;
        EXPECT_EQ(got[2 * i + 1].kind, Kind::keyRelease) << i;
    }

    // Mission Control and the screenshots: Super, Print, Shift+Print.
    ASSERT_TRUE(effects->post(KeyChord{126, 0x840000}));
    ASSERT_TRUE(effects->post(KeyChord{21, 0x120000}));
    ASSERT_TRUE(effects->post(KeyChord{23, 0x120000}));
    // Super and plain Print give two events each, Shift+Print four: Super 0-1, Print 2-3, Shift
    // down 4, Print 5-6, Shift up 7. An X event's state holds the modifiers from just before it,
    // so Shift shows from index 5 on.
    const auto special = keys(8);
    ASSERT_EQ(special.size(), 8u);
    EXPECT_EQ(special[0].keysym, static_cast<KeySym>(XK_Super_L));
    EXPECT_EQ(special[2].keysym, static_cast<KeySym>(XK_Print));
    EXPECT_EQ(special[2].state & ShiftMask, 0u);
    EXPECT_EQ(special[4].keysym, static_cast<KeySym>(XK_Shift_L));
    EXPECT_EQ(special[5].keysym, static_cast<KeySym>(XK_Print));
    EXPECT_NE(special[5].state & ShiftMask, 0u);
}

TEST_F(X11DesktopActionsTest, AKeysymNoKeyGivesIsLentASpareKeycode) {
    {
        // Take XF86MonBrightnessUp out of the keymap.
        Display* raw = XOpenDisplay(display.c_str());
        ASSERT_NE(raw, nullptr);
        const KeyCode code = XKeysymToKeycode(raw, XF86XK_MonBrightnessUp);
        ASSERT_NE(code, 0);
        KeySym none = NoSymbol;
        // The keymap belongs to the server, so the change holds for actions too, though made on
        // another connection.
        XChangeKeyboardMapping(raw, code, 1, &none, 1);
        XSync(raw, False);
        XCloseDisplay(raw);
    }
    ASSERT_TRUE(actions->tapKey(DesktopKey::brightnessUp, 0));
    // The second tap has to find the keycode lent for the first. Equal keycodes below show that a
    // spare one isn't used up per tap.
    ASSERT_TRUE(actions->tapKey(DesktopKey::brightnessUp, 0));
    const auto got = keys(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].keysym, static_cast<KeySym>(XF86XK_MonBrightnessUp));
    EXPECT_EQ(got[2].keysym, static_cast<KeySym>(XF86XK_MonBrightnessUp));
    EXPECT_EQ(got[0].keycode, got[2].keycode);
    // Given back when the actions go.
    const unsigned int lent = got[0].keycode;
    // effects holds actions as well, so both have to go before the object is destroyed and gives
    // the keycode back.
    actions.reset();
    effects.reset();
    Display* raw = XOpenDisplay(display.c_str());
    ASSERT_NE(raw, nullptr);
    int perCode = 0;
    KeySym* symbols = XGetKeyboardMapping(raw, static_cast<KeyCode>(lent), 1, &perCode);
    EXPECT_EQ(symbols[0], static_cast<KeySym>(NoSymbol));
    XFree(symbols);
    XCloseDisplay(raw);
}

TEST_F(X11DesktopActionsTest, EditingChordsAreControlWithTheLayoutsLetterKey) {
    for (const char* layout : {"us", "de"}) {
        ASSERT_EQ(testing::runCommand("setxkbmap -display " + display + " " + layout).status, 0);
        recorder->takeAll();
        ASSERT_TRUE(effects->post(U'c', 0x100000));  // copy
        ASSERT_TRUE(effects->post(U'z', 0x100000));  // undo: a different key under de
        // The layer presses Control around each event of the key.
        const auto got = keys(12);
        ASSERT_EQ(got.size(), 12u) << layout;
        std::vector<const RecordedInputEvent*> presses;
        for (const auto& e : got)
            if (e.kind == Kind::keyPress && e.keysym != XK_Control_L) presses.push_back(&e);
        ASSERT_EQ(presses.size(), 2u) << layout;
        EXPECT_EQ(presses[0]->keysym, static_cast<KeySym>(XK_c)) << layout;
        EXPECT_EQ(presses[1]->keysym, static_cast<KeySym>(XK_z)) << layout;
        // Control has to be down at the press itself, and Super not, as a window would take that
        // for another shortcut.
        for (const auto* press : presses) {
            EXPECT_NE(press->state & ControlMask, 0u) << layout;
            EXPECT_EQ(press->state & Mod4Mask, 0u) << layout;
        }
    }
    ASSERT_EQ(testing::runCommand("setxkbmap -display " + display + " us").status, 0);
}

// No window manager runs here, so there's nobody to act on a request. That is reported as false,
// by the chords too, which lead to the same two actions.
TEST_F(X11DesktopActionsTest, WithoutAWindowManagerWorkspacesAndTheDesktopAreUnavailable) {
    EXPECT_FALSE(actions->moveWorkspace(1));
    EXPECT_FALSE(actions->toggleShowingDesktop());
    EXPECT_FALSE(effects->post(KeyChord{124, 0x840000}));
    EXPECT_FALSE(effects->post(KeyChord{103, 0x800000}));
}

TEST_F(X11DesktopActionsTest, WorkspacesAndTheShownDesktopGoThroughTheWindowManager) {
    recorder.reset();
    testing::ChildProcess openbox({"env", "DISPLAY=" + display, "openbox", "--sm-disable"});
    // Up once it has set its screen's properties, the shown desktop last.
    ASSERT_TRUE(testing::pollUntil([&] {
        // More than one workspace is needed for the moves below. The other two properties just
        // have to be present: 0 is a valid value for them, and an optional that holds 0 still
        // counts as true.
        return rootCardinal(display, "_NET_NUMBER_OF_DESKTOPS").value_or(0) > 1 &&
               rootCardinal(display, "_NET_CURRENT_DESKTOP") && rootCardinal(display, "_NET_SHOWING_DESKTOP");
    }));
    // And answering requests: it may set them before its event loop runs. Going to the second workspace
    // and back, asked again until it answers, shows that it does.
    for (unsigned long target : {1UL, 0UL}) {
        ASSERT_TRUE(testing::pollUntil([&] {
            // The return value isn't used, as only the property shows that openbox acted. If it
            // doesn't change within 300 ms, the outer poll asks again.
            actions->moveWorkspace(target == 1 ? 1 : -1);
            return testing::pollUntil([&] { return rootCardinal(display, "_NET_CURRENT_DESKTOP") == target; }, 300ms);
        }));
    }
    ASSERT_TRUE(actions->toggleShowingDesktop());
    EXPECT_TRUE(testing::pollUntil([&] { return rootCardinal(display, "_NET_SHOWING_DESKTOP") == 1UL; }));
    ASSERT_TRUE(effects->post(KeyChord{103, 0x800000}));
    EXPECT_TRUE(testing::pollUntil([&] { return rootCardinal(display, "_NET_SHOWING_DESKTOP") == 0UL; }));

    ASSERT_EQ(rootCardinal(display, "_NET_CURRENT_DESKTOP"), 0UL);
    // Key 124 goes right and 123 left, and each move has to arrive before the next is sent, since
    // it starts from the current workspace.
    ASSERT_TRUE(effects->post(KeyChord{124, 0x840000}));
    EXPECT_TRUE(testing::pollUntil([&] { return rootCardinal(display, "_NET_CURRENT_DESKTOP") == 1UL; }));
    ASSERT_TRUE(effects->post(KeyChord{123, 0x840000}));
    EXPECT_TRUE(testing::pollUntil([&] { return rootCardinal(display, "_NET_CURRENT_DESKTOP") == 0UL; }));
    // Left of the first workspace there is nothing: done, and still on the first. Had it wrapped to the
    // last, the move right would have gone nowhere.
    EXPECT_TRUE(actions->moveWorkspace(-1));
    EXPECT_TRUE(actions->moveWorkspace(1));
    EXPECT_TRUE(testing::pollUntil([&] { return rootCardinal(display, "_NET_CURRENT_DESKTOP") == 1UL; }));
    EXPECT_TRUE(actions->moveWorkspace(-1));
    EXPECT_TRUE(testing::pollUntil([&] { return rootCardinal(display, "_NET_CURRENT_DESKTOP") == 0UL; }));

    // A window manager that has gone leaves its properties, not its check window.
    // (The server destroys the window once it has seen the connection close.)
    openbox.stop();
    EXPECT_TRUE(testing::pollUntil([&] { return !actions->moveWorkspace(1); }));
    EXPECT_FALSE(actions->toggleShowingDesktop());
}

TEST_F(X11DesktopActionsTest, TheSwitcherHoldsAltAcrossItsTabs) {
    auto controller = std::make_shared<InputController>(events, std::make_shared<testing::FakeDisplayListing>());
    auto handler = ActionMessageHandler::forDesktop(controller, events, actions, nullptr, nullptr, nullptr, nullptr);
    Session session(std::make_shared<testing::RecordingChannel>());
    // The switcher is driven by three messages. Alt has to stay down between them, or a window
    // manager would take the first Tab as the whole choice.
    for (const char* phase : {"begin", "next", "commit"})
        handler->handle(MessageCodec::decode(std::string(R"({"type":"input.action","name":"appSwitcher","phase":")") +
                                             phase + "\"}"),
                        session);
    // Alt down, Tab down and up twice, Alt up: 1 + 4 + 1 = 6.
    const auto got = keys(6);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].kind, Kind::keyPress);
    EXPECT_EQ(got[0].keysym, static_cast<KeySym>(XK_Alt_L));
    // Indexes 1 and 3 are the Tab presses, 2 and 4 their releases. Mod1Mask on both presses shows
    // that Alt is still down for the second.
    for (size_t i : {1u, 3u}) {
        EXPECT_EQ(got[i].kind, Kind::keyPress) << i;
        EXPECT_EQ(got[i].keysym, static_cast<KeySym>(XK_Tab)) << i;
        EXPECT_NE(got[i].state & Mod1Mask, 0u) << i;
        EXPECT_EQ(got[i + 1].kind, Kind::keyRelease) << i;
    }
    EXPECT_EQ(got[5].kind, Kind::keyRelease);
    EXPECT_EQ(got[5].keysym, static_cast<KeySym>(XK_Alt_L));
    // After commit the controller must count nothing as held, or Alt would stick to later input.
    EXPECT_TRUE(controller->currentHeld().isEmpty());
}

}  // namespace
}  // namespace kestrune
