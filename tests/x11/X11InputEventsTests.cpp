/*
 * Posts keys, text, wheel steps and pointer moves through X11InputEvents and compares them with
 * what a recorder on the same X server receives. The fixture starts the recorder over the whole
 * 1920x1080 screen before it opens the input side. Most tests post a sequence and then call
 * eventsUntilMarker(), which posts a pointer move of its own and returns what arrived ahead of it,
 * so that "nothing was posted" can be told from "not here yet". Keymap, Num Lock and held keys are
 * read over separate connections, as another client would see them.
 */
#include "platform/linux/X11/X11InputEvents.h"

#include "platform/Input/InputEventPosting.h"
#include "platform/linux/X11/MacKeyPosition.h"
#include "platform/linux/X11/XkbKeyMap.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/PollUntil.h"
#include "tests/fixtures/env/X11EventRecorder.h"
#include "tests/fixtures/env/X11ServerTest.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using testing::RecordedInputEvent;
using testing::typedText;
using Kind = RecordedInputEvent::Kind;
using namespace std::chrono_literals;

// The longest wait for something that should arrive; a passing test normally stays far below it.
constexpr auto kWait = 10s;

// Every keycode's core symbols: what a client sees of the keymap.
std::vector<KeySym> coreKeymap(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return {};
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    // The mapping is one flat array with perCode symbols for each keycode. Keycodes 8 to 255 with
    // 7 symbols each, for example, give 248 * 7 = 1736 entries.
    std::vector<KeySym> all(symbols, symbols + (maxCode - minCode + 1) * perCode);
    // The width goes in as a last element, so that two keymaps of different widths don't compare
    // equal just because their symbols line up.
    all.push_back(static_cast<KeySym>(perCode));
    XFree(symbols);
    XCloseDisplay(display);
    return all;
}

// One line for each event, streamed into failed assertions so that the whole sequence can be read.
[[maybe_unused]] std::string dump(const std::vector<RecordedInputEvent>& events) {
    std::string out;
    for (const auto& e : events) {
        out += std::string(testing::kindName(e.kind)) + " kc=" + std::to_string(e.keycode) + " sym=" +
               std::to_string(e.keysym) + " text=" + e.text + " state=" + std::to_string(e.state) + " b=" +
               std::to_string(e.button) + " @" + std::to_string(e.x) + "," + std::to_string(e.y) + "\n";
    }
    return out;
}

class X11InputEventsTest : public testing::X11ServerTest {
protected:
    void SetUp() override {
        X11ServerTest::SetUp();
        display = server->displayName();
        // The recorder must be listening before the first post, or early events would be lost. A
        // fatal failure here keeps the test body from running with null members.
        recorder = testing::X11EventRecorder::start(display, 0, 0, 1920, 1080);
        ASSERT_NE(recorder, nullptr);
        input = std::make_unique<X11InputEvents>(display);
        ASSERT_TRUE(input->canPost());
    }

    // A pointer move to a spot of its own, then everything recorded before it: what the posts before
    // the marker delivered (nothing can arrive after a later event of the same client's requests).
    std::vector<RecordedInputEvent> eventsUntilMarker() {
        // The counter is static and so runs on across tests. Successive markers get different x
        // values, 1001, 1002 and so on to 1049, then 1000, so each one really moves the pointer
        // and can't be mistaken for the one before.
        static int n = 0;
        const int x = 1000 + (++n % 50), y = 777;
        input->postMotion({static_cast<double>(x), static_cast<double>(y)});
        std::vector<RecordedInputEvent> events;
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < end) {
            // Events are taken one at a time, so nothing recorded after the marker is consumed. An
            // empty result only means a quiet second; the loop goes on until the deadline.
            auto next = recorder->waitFor(1, 1s);
            if (next.empty()) continue;
            // The marker itself is left out, so an empty vector means that the posts delivered
            // nothing.
            if (next[0].kind == Kind::motion && next[0].x == x && next[0].y == y) return events;
            events.push_back(next[0]);
        }
        ADD_FAILURE() << "the marker motion never arrived";
        return events;
    }

    // Keeps the order of arrival and drops releases, motion and buttons.
    std::vector<RecordedInputEvent> keyPresses(const std::vector<RecordedInputEvent>& events) {
        std::vector<RecordedInputEvent> presses;
        std::copy_if(events.begin(), events.end(), std::back_inserter(presses),
                     [](const auto& e) { return e.kind == Kind::keyPress; });
        return presses;
    }

    std::string display;
    // Members are destroyed in reverse order, so the input side closes before the recorder does.
    std::unique_ptr<testing::X11EventRecorder> recorder;
    std::unique_ptr<X11InputEvents> input;
};

TEST_F(X11InputEventsTest, FlagsBecomeHeldModifierKeysAroundTheEvent) {
    input->postKey(0, true, EventFlag::shift);
    input->postKey(0, false, EventFlag::shift);
    // Shift goes down just before each event and up just after it.
    auto events = eventsUntilMarker();
    ASSERT_EQ(events.size(), 6u) << dump(events);
    // Two posts make six events: Shift down, A down, Shift up, then Shift down, A up, Shift up.
    // The release carries the flag too and so gets its own Shift pair.
    const Kind kinds[] = {Kind::keyPress, Kind::keyPress,   Kind::keyRelease,
                          Kind::keyPress, Kind::keyRelease, Kind::keyRelease};
    const KeySym keysyms[] = {XK_Shift_L, XK_A, XK_Shift_L, XK_Shift_L, XK_A, XK_Shift_L};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, kinds[i]) << i;
        EXPECT_EQ(events[i].keysym, keysyms[i]) << i;
    }
    EXPECT_EQ(events[1].text, "A");
    // X reports the modifier state from just before an event, so this bit proves that Shift was
    // down ahead of A.
    EXPECT_TRUE(events[1].state & ShiftMask);

    // Command is Super: c arrives with the Mod4 state; Command + Shift + Control + Option all at once.
    input->postKey(8, true, EventFlag::command);
    input->postKey(8, false, EventFlag::command);
    input->postKey(8, true, EventFlag::command | EventFlag::shift | EventFlag::control | EventFlag::option);
    input->postKey(8, false, 0);
    auto presses = keyPresses(eventsUntilMarker());
    ASSERT_EQ(presses.size(), 8u);  // Super c, Super (for the release), Control Alt Shift Super C
    EXPECT_EQ(presses[0].keysym, XK_Super_L);
    EXPECT_EQ(presses[1].keysym, XK_c);
    EXPECT_TRUE(presses[1].state & Mod4Mask);
    // The chord starts at index 3: two presses for Super and c, one for the Super around the
    // release of c, then four modifiers and C make eight. The last release has no flags and adds
    // no press.
    EXPECT_EQ(presses[3].keysym, XK_Control_L);
    EXPECT_EQ(presses[4].keysym, XK_Alt_L);
    EXPECT_EQ(presses[5].keysym, XK_Shift_L);
    EXPECT_EQ(presses[6].keysym, XK_Super_L);
    const RecordedInputEvent& chord = presses[7];
    EXPECT_EQ(chord.keysym, XK_C);
    for (unsigned int mask : {ShiftMask, ControlMask, Mod1Mask, Mod4Mask}) EXPECT_TRUE(chord.state & mask) << mask;

    // Caps Lock and Function flags press nothing.
    input->postKey(0, true, EventFlag::capsLock | EventFlag::function);
    input->postKey(0, false, 0);
    presses = keyPresses(eventsUntilMarker());
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].text, "a");
}

TEST_F(X11InputEventsTest, AModifierPressedThroughItsOwnCodeIsNotPressedTwice) {
    input->postKey(56, true, EventFlag::shift);        // Shift's own event carries its flag
    input->postKey(0, true, EventFlag::shift);         // Shift already down: no second Shift
    input->postKey(0, false, EventFlag::shift);
    input->postKey(60, true, EventFlag::shift);        // the right Shift as well
    input->postKey(60, false, EventFlag::shift);
    input->postKey(56, false, 0);
    auto events = eventsUntilMarker();
    auto presses = keyPresses(events);
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[0].keysym, XK_Shift_L);
    EXPECT_EQ(presses[1].text, "A");
    EXPECT_EQ(presses[2].keysym, XK_Shift_R);
    // Three keys with one press and one release each. A second Shift for the flagged A would make
    // it more than six.
    EXPECT_EQ(events.size(), 6u);

    // Once released, the flag presses Shift again.
    input->postKey(0, true, EventFlag::shift);
    input->postKey(0, false, EventFlag::shift);
    presses = keyPresses(eventsUntilMarker());
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[0].keysym, XK_Shift_L);
    EXPECT_EQ(presses[1].text, "A");
    EXPECT_EQ(presses[2].keysym, XK_Shift_L);
}

TEST_F(X11InputEventsTest, KeysGoByPositionUnderTheRunningLayout) {
    struct Case {
        uint16_t code;
        const char* us;
        const char* de;
    };
    // Each row holds a Mac key code, its text under the us layout and its text under de. Code 16
    // is the same physical key both times, but types y in one and z in the other.
    const Case cases[] = {{16, "y", "z"}, {6, "z", "y"}, {0, "a", "a"}, {41, ";", "ö"}, {27, "-", "ß"},
                          {10, "", "<"}, {36, "\r", "\r"}};
    auto typeAll = [&] {
        for (const Case& c : cases) {
            input->postKey(c.code, true, 0);
            input->postKey(c.code, false, 0);
        }
        return keyPresses(eventsUntilMarker());
    };
    auto presses = typeAll();
    ASSERT_EQ(presses.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        // An empty us text means the row makes no claim for that layout; its key press is still
        // counted.
        if (*cases[i].us) {
            EXPECT_EQ(presses[i].text, cases[i].us) << cases[i].code;
        }
    }

    // Another client changes the layout while input stays open, so the posts that follow have to
    // work with the new keymap.
    ASSERT_EQ(testing::runCommand("setxkbmap -display " + display + " de").status, 0);
    presses = typeAll();
    // The us layout comes back before the results are checked, so a failed assertion doesn't leave
    // the server on de.
    ASSERT_EQ(testing::runCommand("setxkbmap -display " + display + " us").status, 0);
    ASSERT_EQ(presses.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(presses[i].text, cases[i].de) << cases[i].code;

    // A third round shows that the change back is followed as well.
    presses = typeAll();
    ASSERT_EQ(presses.size(), std::size(cases));
    EXPECT_EQ(presses[0].text, "y");
}

// Num Lock's locked state, through XKB.
bool numLockLocked(const std::string& displayName) {
    Display* x = XOpenDisplay(displayName.c_str());
    if (!x) return false;
    const unsigned int mask = XkbKeysymToModifiers(x, XK_Num_Lock);
    XkbStateRec state{};
    XkbGetState(x, XkbUseCoreKbd, &state);
    XCloseDisplay(x);
    // The mask is 0 when no modifier is bound to Num Lock. Without the first test, (locked_mods &
    // 0) == 0 would then report it as locked.
    return mask != 0 && (state.locked_mods & mask) == mask;
}

void lockNumLock(const std::string& displayName, bool locked) {
    Display* x = XOpenDisplay(displayName.c_str());
    if (!x) return;
    const unsigned int mask = XkbKeysymToModifiers(x, XK_Num_Lock);
    // Only the bits in mask are affected, so other locks such as Caps Lock keep their state.
    XkbLockModifiers(x, XkbUseCoreKbd, mask, locked ? mask : 0);
    // Waits until the server has handled the request, so that a check over a new connection sees
    // the new state.
    XSync(x, False);
    XCloseDisplay(x);
}

TEST_F(X11InputEventsTest, KeypadDigitsTypeDigitsWhateverNumLockSays) {
    // Keypad 0, 1, 5, 9 and the decimal point; keypad Enter and minus are not Num Lock keys.
    const std::vector<uint16_t> codes = {82, 83, 87, 92, 65, 76, 78};
    // Paired with codes by index: 82 gives XK_KP_0, 65 the decimal point, 78 the minus.
    const std::vector<KeySym> expected = {XK_KP_0, XK_KP_1, XK_KP_5, XK_KP_9, XK_KP_Decimal, XK_KP_Enter,
                                          XK_KP_Subtract};
    for (bool locked : {false, true}) {
        lockNumLock(display, locked);
        ASSERT_EQ(numLockLocked(display), locked);
        for (uint16_t code : codes) {
            input->postKey(code, true, 0);
            input->postKey(code, false, 0);
        }
        const auto presses = keyPresses(eventsUntilMarker());
        // One press for each code and no more: a helper key such as Shift or Num Lock, pressed to
        // get the digit, would show up here as an extra press.
        ASSERT_EQ(presses.size(), codes.size()) << "Num Lock " << locked;
        for (size_t i = 0; i < codes.size(); ++i)
            EXPECT_EQ(presses[i].keysym, expected[i]) << "Mac code " << codes[i] << ", Num Lock " << locked;
        EXPECT_EQ(presses[1].text, "1");
        // The user's Num Lock is as it was.
        EXPECT_EQ(numLockLocked(display), locked);
    }
    lockNumLock(display, false);
}

TEST_F(X11InputEventsTest, CodesWithoutAKeyPostNothing) {
    // 128 and 65535 lie above the 0 to 127 range of the key positions; the others are inside it
    // but have no key. The flags are set so that a modifier pressed for a key that doesn't exist
    // would be caught.
    for (uint16_t code : {uint16_t{52}, uint16_t{63}, uint16_t{108}, uint16_t{127}, uint16_t{128}, uint16_t{65535}}) {
        input->postKey(code, true, EventFlag::shift | EventFlag::command);
        input->postKey(code, false, EventFlag::shift | EventFlag::command);
    }
    EXPECT_TRUE(eventsUntilMarker().empty());
}

TEST_F(X11InputEventsTest, TextArrivesAsItsCharactersAndTheKeymapIsRestored) {
    // Characters the layout lacks are typed through spare keycodes, so the keymap changes for a
    // while. This copy is what it must return to.
    const auto before = coreKeymap(display);
    ASSERT_FALSE(before.empty());
    const std::vector<std::string> texts = {"é", "€", "日本", "😀", "Hello, wörld! ~{}|", "ÀÉ\xC3\x9F\t1",
                                            "👍🏽", "Ω≈ç√∫˜µ≤≥÷"};
    for (const std::string& text : texts) {
        input->postText(text);
        const auto events = eventsUntilMarker();
        EXPECT_EQ(typedText(events), text) << dump(events);
    }
    // Polled, because the keymap may be put back only after the last character has arrived.
    EXPECT_TRUE(testing::pollUntil([&] { return coreKeymap(display) == before; }))
        << "spare keycodes were not given back";

    // Invalid UTF-8 and control characters are skipped; the rest is typed.
    input->postText("a\xff\xfe" "b\x01" "c");
    // The literal above is split because a hex escape takes in every hex digit after it, and b and
    // c are such digits.
    EXPECT_EQ(typedText(eventsUntilMarker()), "abc");
}

TEST_F(X11InputEventsTest, NoKeyStaysDownAfterASequence) {
    input->postKey(55, true, 0);
    input->postKey(56, true, EventFlag::command);
    // Option is set on this press but not on the release, and Command and Shift are already down
    // through their own codes. The text then arrives while those two are held.
    input->postKey(0, true, EventFlag::command | EventFlag::shift | EventFlag::option);
    input->postText("x€日");
    input->postKey(0, false, EventFlag::command | EventFlag::shift);
    input->postKey(56, false, EventFlag::command);
    input->postKey(55, false, 0);
    // The events don't matter here; waiting for the marker makes sure the server has handled every
    // post before the key state is read.
    eventsUntilMarker();
    Display* x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    // One bit for each of the 256 keycodes: byte i covers i * 8 to i * 8 + 7, so keycode 38 is bit
    // 6 of byte 4.
    char keys[32] = {};
    XQueryKeymap(x, keys);
    XCloseDisplay(x);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(keys[i], 0) << "keycodes " << i * 8 << "..";
}

TEST_F(X11InputEventsTest, WheelStepsBecomeButtonClicks) {
    // Each call ends with its own marker, so clicks from one call can't leak into the next. Pixel
    // remainders do carry over, which makes the order of the pixel checks below matter.
    auto clicks = [&](int32_t y, int32_t x, bool pixels) {
        input->postWheel(y, x, pixels);
        std::vector<unsigned int> buttons;
        for (const auto& e : eventsUntilMarker()) {
            if (e.kind == Kind::buttonPress) buttons.push_back(e.button);
        }
        return buttons;
    };
    using B = std::vector<unsigned int>;
    EXPECT_EQ(clicks(2, 0, false), (B{4, 4}));
    EXPECT_EQ(clicks(-1, 0, false), (B{5}));
    EXPECT_EQ(clicks(0, 1, false), (B{6}));
    EXPECT_EQ(clicks(0, -2, false), (B{7, 7}));
    // Vertical clicks come before horizontal ones.
    EXPECT_EQ(clicks(1, 1, false), (B{4, 6}));
    EXPECT_EQ(clicks(0, 0, false), B{});
    // Pixels: 50 to a click, the remainder carried.
    EXPECT_EQ(clicks(120, 0, true), (B{4, 4}));
    // 120 pixels gave two clicks and left 20; 20 + 30 makes exactly 50, so one click and nothing
    // left. The 49 that follow stay just short of another.
    EXPECT_EQ(clicks(30, 0, true), (B{4}));
    EXPECT_EQ(clicks(49, 0, true), B{});
    // A million steps post the cap and no more.
    EXPECT_EQ(clicks(1'000'000, 0, false).size(), static_cast<size_t>(WheelClickPlanner::kMaxClicksPerCall));
    // The lowest int32_t has no positive counterpart in that type, which makes it the hard case
    // for working out a click count.
    EXPECT_EQ(clicks(std::numeric_limits<int32_t>::min(), 0, true).size(),
              static_cast<size_t>(WheelClickPlanner::kMaxClicksPerCall));
}

TEST_F(X11InputEventsTest, PointerGoesWherePostedAndButtonsClickThere) {
    input->postMotion({321.4, 654.6});
    auto events = recorder->waitFor(1, kWait);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::motion);
    // Fractions go to the nearest pixel: 321.4 becomes 321 and 654.6 becomes 655.
    EXPECT_EQ(events[0].x, 321);
    EXPECT_EQ(events[0].y, 655);
    EXPECT_EQ(input->pointerLocation(), (DesktopPoint{321, 655}));

    input->postButton(1, true, {500, 400});
    input->postButton(1, false, {500, 400});
    // Button numbers differ between the two sides: 0 arrives as X button 1, 1 as 3 and 2 as 2.
    input->postButton(0, true, {500, 400});
    input->postButton(0, false, {500, 400});
    input->postButton(2, true, {510, 400});
    input->postButton(2, false, {510, 400});
    events = eventsUntilMarker();
    std::vector<std::pair<unsigned int, int>> buttons;
    for (const auto& e : events) {
        if (e.kind == Kind::buttonPress) {
            buttons.emplace_back(e.button, e.x);
            EXPECT_EQ(e.y, 400);
        }
    }
    EXPECT_EQ(buttons, (std::vector<std::pair<unsigned int, int>>{{3, 500}, {1, 500}, {2, 510}}));
    // Six button posts cause two moves, one to x 500 and one to x 510; the other four find the
    // pointer already in place.
    const auto motions = std::count_if(events.begin(), events.end(), [](const auto& e) { return e.kind == Kind::motion; });
    EXPECT_EQ(motions, 2) << "moves only where the pointer was elsewhere";

    // Non-finite coordinates and unknown buttons post nothing; far-out ones stop at the edge.
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // One bad coordinate is enough to drop the whole post, even when the other is valid.
    input->postMotion({nan, 10});
    input->postMotion({10, inf});
    input->postButton(0, true, {inf, 0});
    input->postButton(7, true, {100, 100});
    EXPECT_TRUE(eventsUntilMarker().empty());
    input->postMotion({1e300, -1e300});
    events = recorder->waitFor(1, kWait);
    ASSERT_EQ(events.size(), 1u);
    // Huge but finite values are clamped: the last column of a 1920-wide screen is 1919, and a
    // negative y becomes 0.
    EXPECT_EQ(events[0].x, 1919);
    EXPECT_EQ(events[0].y, 0);
}

TEST_F(X11InputEventsTest, EveryKeyPositionExistsInTheServersKeymap) {
    Display* x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    XkbKeyMap keymap;
    ASSERT_TRUE(keymap.load(x));
    for (uint16_t code = 0; code < 128; ++code) {
        // Codes without a position give no name and are skipped; each name that does come back
        // must resolve to a keycode on this server.
        if (const auto name = MacKeyPosition::xkbKeyName(code)) {
            EXPECT_TRUE(keymap.keycodeForName(*name).has_value()) << code << " <" << *name << ">";
        }
    }
    EXPECT_EQ(keymap.keycodeForName("MENU"), keymap.keycodeForName("COMP")) << "aliases resolve";
    EXPECT_FALSE(keymap.keycodeForName("NOPE").has_value());
    EXPECT_FALSE(keymap.keycodeForName("").has_value());
    XCloseDisplay(x);
}

TEST_F(X11InputEventsTest, RecorderProgramPrintsWhatItReceives) {
    // The fixture's recorder is closed first, which leaves the program as the one to record the
    // keys.
    recorder.reset();
    testing::ChildProcess program({std::string(KESTRUNE_BIN_DIR) + "/kestrune-x11-recorder", "--display", display,
                                   "--count", "2", "--timeout-ms", "10000"});
    ASSERT_TRUE(program.started());
    // Posting has to wait for this line, or the keys could be sent before the program is
    // listening.
    ASSERT_EQ(program.readLine(kWait), "ready");
    input->postKey(0, true, 0);
    input->postKey(0, false, 0);
    const std::string press = program.readLine(kWait).value_or("");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(press.rfind("keyPress ", 0), 0u) << press;
    EXPECT_TRUE(press.ends_with(" a")) << press;
    EXPECT_EQ(program.readLine(kWait).value_or("").rfind("keyRelease ", 0), 0u);
    // The press and the release fill the count of 2, so the program ends by itself with status 0,
    // well before its own timeout.
    EXPECT_EQ(program.waitExit(kWait), 0);
}

// With no server to connect to, canPost() is false, the pointer has no location, and each kind of
// post must return without a crash.
TEST(X11InputEventsWithoutDisplay, CannotPostAndPostsAreHarmless) {
    X11InputEvents input(":9999");
    EXPECT_FALSE(input.canPost());
    EXPECT_EQ(input.pointerLocation(), std::nullopt);
    input.postKey(0, true, EventFlag::shift);
    input.postText("é");
    input.postWheel(5, 5, false);
    input.postMotion({1, 1});
    input.postButton(0, true, {1, 1});
}

}  // namespace
}  // namespace kestrune
