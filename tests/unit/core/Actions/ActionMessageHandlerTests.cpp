// The action handler: errors for names and phases, one-shot actions through planner, runner and the live
// effects over fake desktop parts, and the app switcher's hold with its expiry.
#include "core/Actions/ActionMessageHandler.h"
#include "core/Actions/LiveActionEffects.h"
#include "core/Actions/SwitcherAltInput.h"
#include "core/Input/InputController.h"
#include "core/Protocol/MessageCodec.h"
#include "platform/Power/PowerControlling.h"
#include "tests/fixtures/fakes/FakeDesktopActions.h"
#include "tests/fixtures/fakes/FakeDisplayListing.h"
#include "tests/fixtures/fakes/FakeSessionParts.h"
#include "tests/fixtures/fakes/RecordingInputEvents.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Records the switcher's key calls as "55 down", "48 up shift".
class KeyRecorder final : public InputInjecting {
public:
    bool isTrusted() const override { return true; }
    void moveCursor(double, double) override {}
    void moveCursorToNormalized(double, double, int64_t) override {}
    void click(const std::string&, int64_t) override {}
    void drag(const std::string&, bool) override {}
    void scroll(double, double, ScrollUnit, std::optional<ScrollPhase>) override {}
    // Modifiers are appended in the order given, so the expected strings depend on that order as
    // well as on the order of the calls.
    void key(int64_t keycode, bool down, const std::vector<std::string>& mods) override {
        std::string line = std::to_string(keycode) + (down ? " down" : " up");
        for (const auto& m : mods) line += " " + m;
        keys.push_back(line);
    }
    void type(const std::string&) override {}
    // Returns the recorded lines and leaves the list empty, so each check sees just the keys
    // pressed since the one before.
    std::vector<std::string> take() { return std::exchange(keys, {}); }
    std::vector<std::string> keys;
};

class CountingPower final : public PowerControlling {
public:
    void lock() override { ++locks; }
    void sleep() override {}
    void wakeDisplay() override {}
    bool isLocked() override { return false; }
    int locks = 0;
};

// The whole chain from JSON message to desktop call on one thread. Members with initialisers exist
// before the constructor body runs, which is why the effects and the handler, which need them, are
// made there. The handler's callbacks hold `this`, so a Fixture must not be copied or moved.
struct Fixture {
    Fixture() {
        effects = std::make_shared<LiveActionEffects>(power, events, desktop);
        // The callbacks in order: the shortcut table, parsed afresh from `hotKeys` on each
        // request; the runner, which does the work at once so results can be checked straight
        // after a send; the timer, which only stores its work; and the log.
        handler = std::make_shared<ActionMessageHandler>(
            effects, keys, [this] { return SymbolicHotKeyTable::parse(hotKeys); },
            [](ActionMessageHandler::Work work) { work(); },
            [this](double seconds, ActionMessageHandler::Work work) { delayed.push_back({seconds, std::move(work)}); },
            [this](std::string_view line) { logs.emplace_back(line); });
    }

    void send(std::string_view json) { handler->handle(MessageCodec::decode(json), *session); }
    // The name is pasted into the JSON without escaping, so it must not contain quotes or
    // backslashes.
    void action(const std::string& name) { send(R"({"type":"input.action","name":")" + name + R"("})"); }
    void phase(const std::string& phase) {
        send(R"({"type":"input.action","name":"appSwitcher","phase":")" + phase + R"("})");
    }
    std::vector<msg::Error> errors() { return channel->messagesOf<msg::Error>(); }
    // Runs the delayed work scheduled so far, in order (as the 15 s go by).
    void runDelayed(size_t index) { delayed.at(index).second(); }

    std::shared_ptr<CountingPower> power = std::make_shared<CountingPower>();
    std::shared_ptr<testing::RecordingInputEvents> events = std::make_shared<testing::RecordingInputEvents>();
    std::shared_ptr<testing::FakeDesktopActions> desktop = std::make_shared<testing::FakeDesktopActions>();
    std::shared_ptr<LiveActionEffects> effects;
    std::shared_ptr<KeyRecorder> keys = std::make_shared<KeyRecorder>();
    // An empty object means that the user changed no shortcut, so the built-in chords apply.
    nlohmann::json hotKeys = nlohmann::json::object();
    std::vector<std::pair<double, ActionMessageHandler::Work>> delayed;
    std::vector<std::string> logs;
    std::shared_ptr<testing::RecordingChannel> channel = std::make_shared<testing::RecordingChannel>();
    std::shared_ptr<Session> session = std::make_shared<Session>(channel);
    std::shared_ptr<ActionMessageHandler> handler;
};

TEST(ActionMessageHandler, AnswersNamesAndPhasesItDoesNotKnow) {
    Fixture f;
    const std::string longName(100, 'q');
    f.action(longName);
    f.phase("sideways");
    f.phase(std::string(40, 'p'));
    // Characters, not bytes: a flag is one character of 8 bytes.
    std::string flags;
    // 70 flags of 8 bytes make 560 bytes. Cut to 64 characters that leaves 512 bytes, whereas a
    // cut at 64 bytes would leave only 8 flags.
    for (int i = 0; i < 70; ++i) flags += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    f.action(flags);
    const auto errors = f.errors();
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].code, "unsupportedAction");
    EXPECT_EQ(errors[0].detail, std::string(64, 'q'));
    EXPECT_EQ(errors[1].detail, "appSwitcher.sideways");
    // The phase is cut to 32 characters by itself, and the "appSwitcher." in front does not count
    // towards that.
    EXPECT_EQ(errors[2].detail, "appSwitcher." + std::string(32, 'p'));
    EXPECT_EQ(errors[3].detail, flags.substr(0, 64 * 8));
    EXPECT_TRUE(f.keys->keys.empty());
    EXPECT_TRUE(f.events->events().empty());
}

TEST(ActionMessageHandler, RunsOneShotActionsWithTheirLinuxMeaning) {
    Fixture f;
    // One text per key code, empty to begin with. A letter shortcut looks for the key that
    // produces its letter, so "undo" finds z at 16; v is in no entry, so "paste" falls back to key
    // 9.
    f.desktop->texts.assign(128, "");
    f.desktop->texts[16] = "z";  // a German layout: z where a US keyboard has y
    f.desktop->texts[8] = "c";
    struct Case {
        const char* action;
        std::vector<std::string> desktop;
        std::vector<std::string> events;
    };
    // The second column lists calls to the desktop and the third lists posted key events. Each
    // action uses one of the two ways and must leave the other empty. In "redo" the flag 0x20000
    // is added to the 0x40000 of "undo", giving 0x60000.
    const std::vector<Case> cases = {
        {"spaceLeft", {"workspace -1"}, {}},
        {"spaceRight", {"workspace 1"}, {}},
        {"showDesktop", {"showDesktop"}, {}},
        {"missionControl", {"tap 0 0x0"}, {}},
        {"spotlight", {"tap 0 0x0"}, {}},
        {"screenshot", {"tap 1 0x0"}, {}},
        {"screenshotOptions", {"tap 1 0x20000"}, {}},
        {"volumeUp", {"tap 2 0x0"}, {}},
        {"brightnessDown", {"tap 9 0x0"}, {}},
        {"copy", {}, {"key 8 down 0x40000", "key 8 up 0x40000"}},
        {"undo", {}, {"key 16 down 0x40000", "key 16 up 0x40000"}},
        {"redo", {}, {"key 16 down 0x60000", "key 16 up 0x60000"}},
        // Not in the layout's texts: the US key.
        {"paste", {}, {"key 9 down 0x40000", "key 9 up 0x40000"}},
    };
    for (const auto& c : cases) {
        f.action(c.action);
        EXPECT_EQ(f.desktop->take(), c.desktop) << c.action;
        EXPECT_EQ(f.events->take(), c.events) << c.action;
    }
    f.action("lockScreen");
    // Locking goes to the power object, outside the two lists compared above, so it is checked
    // separately.
    EXPECT_EQ(f.power->locks, 1);
    EXPECT_TRUE(f.errors().empty());
    // The log shows the planned chord, while the desktop received "workspace -1". The translation
    // into the desktop's own action happens after planning, in the effects.
    EXPECT_EQ(f.logs.at(0), "action: spaceLeft \u2192 [chord 123 0x840000]");
}

TEST(ActionMessageHandler, SaysWhenAnActionCannotBeDoneHere) {
    Fixture f;
    f.desktop->hasWorkspaces = false;
    f.desktop->canTap = false;
    f.hotKeys = nlohmann::json::parse(R"({"64":{"enabled":0}})");
    // One fixture handles all the names in turn, so the list of errors also proves that each
    // action is answered exactly once and in order.
    for (const char* name : {"appExpose", "forceQuit", "spaceRight", "spotlight", "mute", "missionControl"})
        f.action(name);
    std::vector<std::string> unavailable;
    for (const auto& error : f.errors()) {
        EXPECT_EQ(error.code, "actionUnavailable");
        unavailable.push_back(error.detail.value_or(""));
    }
    EXPECT_EQ(unavailable, (std::vector<std::string>{"appExpose", "forceQuit", "spaceRight", "spotlight", "mute",
                                                     "missionControl"}));
    // Nothing posted for them: no key of a chord that means nothing here.
    EXPECT_TRUE(f.events->events().empty());
}

TEST(ActionMessageHandler, AUsersOwnChordIsPostedByPositionAndOthersFollowTheirSwitch) {
    Fixture f;
    // Entry 79 replaces the chord for "spaceLeft". The second parameter is the key code 18 and the
    // third its flags: 262144 is 0x40000, as in the events expected below.
    f.hotKeys = nlohmann::json::parse(R"({"79":{"enabled":1,"value":{"parameters":[65535,18,262144]}}})");
    f.action("spaceLeft");
    EXPECT_EQ(f.events->take(), (std::vector<std::string>{"key 18 down 0x40000", "key 18 up 0x40000"}));
    // A chord chosen by the user is posted as keys, so the workspace switch that stands for the
    // built-in chord must not happen in addition.
    EXPECT_TRUE(f.desktop->take().empty());
    // The table is read again for the next action.
    f.hotKeys = nlohmann::json::object();
    f.action("spaceLeft");
    EXPECT_EQ(f.desktop->take(), (std::vector<std::string>{"workspace -1"}));
}

TEST(ActionMessageHandler, ASessionGoneBeforeTheActionRanGetsNoAnswer) {
    Fixture f;
    std::vector<ActionMessageHandler::Work> later;
    auto handler = std::make_shared<ActionMessageHandler>(
        f.effects, f.keys, [] { return SymbolicHotKeyTable::empty(); },
        [&](ActionMessageHandler::Work work) { later.push_back(std::move(work)); }, nullptr);
    auto channel = std::make_shared<testing::RecordingChannel>();
    auto session = std::make_shared<Session>(channel);
    handler->handle(MessageCodec::decode(R"({"type":"input.action","name":"forceQuit"})"), *session);
    // The pending work must neither keep this session alive nor use the reference passed to
    // handle(), which is no longer valid when the work runs.
    session.reset();
    ASSERT_EQ(later.size(), 1u);
    later[0]();
    EXPECT_TRUE(channel->messages().empty());
}

TEST(AppSwitcherHold, StepsAsTheTableSays) {
    using K = SwitcherKey;
    using P = AppSwitcherPhase;
    struct Case {
        bool holding;
        // An absent phase stands for the end of a hold without a message, by expiry or by the
        // session closing. The table treats it exactly like cancel.
        std::optional<P> phase;
        std::vector<K> keys;
        bool after;
    };
    // While not holding, begin, next and prev first press the modifier and Tab. For prev a shifted
    // Tab follows, which steps back from the entry that the first Tab moved to. Commit and cancel
    // without a hold give no keys, so a stray one cannot release a modifier that was not pressed.
    const std::vector<Case> cases = {
        {true, P::begin, {K::tab}, true},
        {false, P::begin, {K::commandDown, K::tab}, true},
        {true, P::next, {K::tab}, true},
        {false, P::next, {K::commandDown, K::tab}, true},
        {true, P::prev, {K::shiftTab}, true},
        {false, P::prev, {K::commandDown, K::tab, K::shiftTab}, true},
        {true, P::commit, {K::commandUp}, false},
        {false, P::commit, {}, false},
        {true, P::cancel, {K::escape, K::commandUp}, false},
        {false, P::cancel, {}, false},
        {true, std::nullopt, {K::escape, K::commandUp}, false},
        {false, std::nullopt, {}, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // apply() returns the new state next to the keys to press, so every row starts from a
        // fresh value and no row depends on the one before.
        auto [state, keys] = AppSwitcherHold{c.holding}.apply(AppSwitcherHold::Event{c.phase});
        EXPECT_EQ(keys, c.keys) << i;
        EXPECT_EQ(state.holding, c.after) << i;
    }
    for (const char* text : {"begin", "next", "prev", "commit", "cancel"}) EXPECT_TRUE(appSwitcherPhaseFromText(text));
    // Phase texts are matched exactly, including their case.
    for (const char* text : {"", "Begin", "end"}) EXPECT_FALSE(appSwitcherPhaseFromText(text));
}

TEST(ActionMessageHandler, TheSwitcherHoldsItsModifierUntilCommit) {
    Fixture f;
    f.send(R"({"type":"input.action","name":"appSwitcher"})");  // no phase: begin
    f.phase("next");
    f.phase("next");
    f.phase("commit");
    // Three steps give three pairs of key 48, and key 55 goes down once before them and up once
    // after. Releasing 55 between the steps would end the switcher early.
    EXPECT_EQ(f.keys->take(), (std::vector<std::string>{"55 down", "48 down", "48 up", "48 down", "48 up", "48 down",
                                                         "48 up", "55 up"}));
    f.phase("commit");  // stray: nothing
    f.phase("prev");
    // After the commit nothing is held, so prev opens a new hold: 55 down, one step forward, one
    // step back.
    EXPECT_EQ(f.keys->take(), (std::vector<std::string>{"55 down", "48 down", "48 up", "48 down shift", "48 up shift"}));
    f.phase("cancel");
    // Escape (53) has to come before 55 is released, since the release is what commit uses to
    // accept the selection.
    EXPECT_EQ(f.keys->take(), (std::vector<std::string>{"53 down", "53 up", "55 up"}));
    EXPECT_TRUE(f.errors().empty());
}

TEST(ActionMessageHandler, AnAbandonedHoldEndsFifteenSecondsAfterItsLastStep) {
    Fixture f;
    f.phase("begin");
    f.phase("next");  // 10 s later, say: the first expiry is now stale
    // Every step arms its own expiry, and nothing takes the earlier one back; it must find out for
    // itself that a later step has made it stale.
    ASSERT_EQ(f.delayed.size(), 2u);
    EXPECT_EQ(f.delayed[0].first, 15.0);
    f.keys->take();
    f.runDelayed(0);
    // Work 0 belongs to "begin", and "next" came after it, so it leaves the hold alone. Work 1
    // belongs to the last step and ends it.
    EXPECT_TRUE(f.keys->take().empty());
    EXPECT_TRUE(f.handler->switcher().holding);
    f.runDelayed(1);
    EXPECT_EQ(f.keys->take(), (std::vector<std::string>{"53 down", "53 up", "55 up"}));
    EXPECT_FALSE(f.handler->switcher().holding);
    // Not holding: no expiry is armed, and a session close posts nothing.
    EXPECT_EQ(f.delayed.size(), 2u);
    // Called directly, as for a closing session, this ends a hold without regard to the time of
    // its last step, and does nothing when there is none.
    f.handler->expire();
    EXPECT_TRUE(f.keys->take().empty());
    // A close while holding cancels the hold.
    f.phase("begin");
    f.keys->take();
    f.handler->expire();
    EXPECT_EQ(f.keys->take(), (std::vector<std::string>{"53 down", "53 up", "55 up"}));
}

TEST(SwitcherAltInput, HoldsAltInThePlaceOfCommandInTheHeldRecord) {
    auto events = std::make_shared<testing::RecordingInputEvents>();
    auto controller = std::make_shared<InputController>(events, std::make_shared<testing::FakeDisplayListing>());
    // Effects, runner and timer are null here. The switcher steps below need only the key input,
    // and their events can be read directly after handle().
    auto handler = std::make_shared<ActionMessageHandler>(
        nullptr, std::make_shared<SwitcherAltInput>(controller), [] { return SymbolicHotKeyTable::empty(); },
        nullptr, nullptr);
    auto channel = std::make_shared<testing::RecordingChannel>();
    Session session(channel);
    handler->handle(MessageCodec::decode(R"({"type":"input.action","name":"appSwitcher","phase":"begin"})"), session);
    handler->handle(MessageCodec::decode(R"({"type":"input.action","name":"appSwitcher","phase":"prev"})"), session);
    // Key 58 takes the place of 55, and its flag 0x80000 is on each Tab as well. The backward step
    // adds 0x20000, which makes 0xa0000. Since a hold is already open, prev sends only the shifted
    // Tab.
    EXPECT_EQ(events->take(), (std::vector<std::string>{"key 58 down 0x80000", "key 48 down 0x80000",
                                                        "key 48 up 0x80000", "key 48 down 0xa0000",
                                                        "key 48 up 0xa0000"}));
    // Released with everything else held.
    controller->releaseHeld(controller->currentHeld());
    // The modifier is the only key still down, because each Tab was released within its own step.
    // That it appears at all shows the controller's record knew of it.
    EXPECT_EQ(events->take(), (std::vector<std::string>{"key 58 up 0x0"}));
}

}  // namespace
}  // namespace kestrune
