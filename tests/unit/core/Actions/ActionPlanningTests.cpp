// The pure pieces of the actions: the planner with the user's hot keys, the hot-key table's reading,
// the runner, the special-key encoding, the letter search and what a chord means on Linux.
#include "core/Actions/ActionPlanner.h"
#include "core/Actions/ActionRunner.h"
#include "core/Actions/ChordMeaning.h"
#include "core/Actions/LetterKeycodes.h"
#include "core/Actions/SymbolicHotKeyTable.h"
#include "core/Actions/SystemKeyEncoder.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace ActionSteps;

// Tables of inputs and expected results check the path from an action to its effects.
// ActionPlanner::plan turns an action and a SymbolicHotKeyTable into an ordered list of steps, and
// ActionRunner::run tries those steps one by one against an ActionEffects until one works. The
// helpers beside that path are checked on their own: name parsing, system-key words, letter
// lookup, chord meaning and the text form of steps. Each test builds its own fakes, so tests share
// nothing but constants and can run in any order.
const std::string kMissionControl = "/System/Applications/Mission Control.app";

// Text that is not valid JSON makes nlohmann throw, so a typo in a test literal shows up as a
// failure and not as an empty table.
SymbolicHotKeyTable table(const char* json) { return SymbolicHotKeyTable::parse(nlohmann::json::parse(json)); }

TEST(MacAction, NamesReadBackAndOnlyExactNamesParse) {
    // The round trip also proves the names distinct: if two actions shared one, parse could return
    // only one of them and the other would fail here.
    for (MacAction action : MacActions::all) EXPECT_EQ(MacActions::parse(MacActions::name(action)), action);
    // A near miss has to give an empty result, not the closest action.
    for (const char* bad : {"", "Copy", "copy ", "lock", "appswitcher"}) EXPECT_FALSE(MacActions::parse(bad)) << bad;
    EXPECT_FALSE(MacActions::isMedia(MacAction::lockScreen));
    EXPECT_TRUE(MacActions::isMedia(MacAction::volumeUp));
    EXPECT_TRUE(MacActions::isMedia(MacAction::brightnessDown));
}

TEST(ActionPlanner, DefaultStepsOfEveryAction) {
    const auto empty = SymbolicHotKeyTable::empty();
    struct Case {
        MacAction action;
        std::vector<ActionStep> steps;
    };
    // Order inside a row matters because the runner stops at the first step that works.
    // missionControl opens the app and keeps the chord as fallback, while appExpose and
    // showDesktop try the chord first. appSwitcher plans nothing, which the runner reports as a
    // failure.
    const std::vector<Case> cases = {
        {MacAction::spaceLeft, {Chord{{123, 0x840000}}}},
        {MacAction::spaceRight, {Chord{{124, 0x840000}}}},
        {MacAction::missionControl, {OpenApp{kMissionControl, {}}, Chord{{126, 0x840000}}}},
        {MacAction::appExpose, {Chord{{125, 0x840000}}, OpenApp{kMissionControl, {"2"}}}},
        {MacAction::showDesktop, {Chord{{103, 0x800000}}, OpenApp{kMissionControl, {"1"}}}},
        {MacAction::spotlight, {Chord{{49, 0x100000}}}},
        {MacAction::appSwitcher, {}},
        {MacAction::copy, {LetterChord{U'c', 0x100000}}},
        {MacAction::cut, {LetterChord{U'x', 0x100000}}},
        {MacAction::paste, {LetterChord{U'v', 0x100000}}},
        {MacAction::undo, {LetterChord{U'z', 0x100000}}},
        {MacAction::redo, {LetterChord{U'z', 0x120000}}},
        {MacAction::selectAll, {LetterChord{U'a', 0x100000}}},
        {MacAction::screenshot, {Chord{{21, 0x120000}}}},
        {MacAction::screenshotOptions,
         {OpenApp{"/System/Applications/Utilities/Screenshot.app", {}}, Chord{{23, 0x120000}}}},
        {MacAction::forceQuit, {Chord{{53, 0x180000}}}},
        {MacAction::lockScreen, {Lock{}}},
        {MacAction::volumeUp, {SystemKeyPress{SystemKey::soundUp}}},
        {MacAction::volumeDown, {SystemKeyPress{SystemKey::soundDown}}},
        {MacAction::mute, {SystemKeyPress{SystemKey::mute}}},
        {MacAction::playPause, {SystemKeyPress{SystemKey::play}}},
        {MacAction::nextTrack, {SystemKeyPress{SystemKey::next}}},
        {MacAction::previousTrack, {SystemKeyPress{SystemKey::previous}}},
        {MacAction::brightnessUp, {SystemKeyPress{SystemKey::brightnessUp}}},
        {MacAction::brightnessDown, {SystemKeyPress{SystemKey::brightnessDown}}},
    };
    // Ties the table to the list of actions: adding an action without a row here stops the test
    // before the loop.
    ASSERT_EQ(cases.size(), MacActions::all.size());
    for (const auto& c : cases)
        EXPECT_EQ(ActionPlanner::plan(c.action, empty), c.steps) << MacActions::name(c.action);
}

// A hot-key entry touches only the chord step of its action, so entry 33 switched off turns
// appExpose's chord-then-app into the app alone. A changed entry is read from its last two
// parameters: [65535,18,262144] becomes keycode 18 with flags 0x40000, since 262144 is 0x40000.
// With [65535,65535,0] there is no usable chord, and screenshotOptions keeps its default as the
// second step.
TEST(ActionPlanner, FollowsTheUsersHotKeys) {
    // Switched off: the chord goes, the other steps stay in order.
    EXPECT_EQ(ActionPlanner::plan(MacAction::appExpose, table(R"({"33":{"enabled":0}})")),
              (std::vector<ActionStep>{OpenApp{kMissionControl, {"2"}}}));
    // Here the switch is a JSON boolean, above it is the number 0; both must count as off.
    EXPECT_EQ(ActionPlanner::plan(MacAction::missionControl, table(R"({"32":{"enabled":false}})")),
              (std::vector<ActionStep>{OpenApp{kMissionControl, {}}}));
    // A pure shortcut switched off plans nothing at all.
    const std::vector<std::pair<MacAction, const char*>> pure = {{MacAction::spaceLeft, R"({"79":{"enabled":0}})"},
                                                                 {MacAction::spaceRight, R"({"81":{"enabled":0}})"},
                                                                 {MacAction::spotlight, R"({"64":{"enabled":0}})"},
                                                                 {MacAction::screenshot, R"({"30":{"enabled":0}})"}};
    // An empty plan makes the runner report false without calling an effect, so a shortcut the
    // user switched off is not replaced by another step.
    for (const auto& [action, json] : pure) EXPECT_TRUE(ActionPlanner::plan(action, table(json)).empty()) << json;
    EXPECT_TRUE(ActionPlanner::plan(MacAction::spotlight, table(R"({"64":{"enabled":0}})")).empty());
    // Changed: the user's chord replaces the default one.
    EXPECT_EQ(ActionPlanner::plan(MacAction::spaceLeft,
                                  table(R"({"79":{"enabled":1,"value":{"parameters":[65535,18,262144]}}})")),
              (std::vector<ActionStep>{Chord{{18, 0x40000}}}));
    // Enabled without a usable chord: the default stays.
    EXPECT_EQ(ActionPlanner::plan(MacAction::screenshotOptions,
                                  table(R"({"184":{"enabled":1,"value":{"parameters":[65535,65535,0]}}})"))[1],
              ActionStep(Chord{{23, 0x120000}}));
}

TEST(SymbolicHotKeyTable, ReadsEntriesAndSkipsMalformedOnes) {
    // Null or an array in place of the object gives the empty table and must not throw.
    EXPECT_EQ(SymbolicHotKeyTable::parse(nlohmann::json()), SymbolicHotKeyTable::empty());
    EXPECT_EQ(SymbolicHotKeyTable::parse(nlohmann::json::array()), SymbolicHotKeyTable::empty());
    using Entry = SymbolicHotKeyTable::Entry;
    struct Case {
        const char* json;
        // The whole map is compared, so an entry that should have been skipped fails the case just
        // as a missing one does.
        std::map<int64_t, Entry> entries;
    };
    // A missing or unreadable "enabled" counts as on. The chord is dropped, but the entry kept,
    // when the keycode is 65535 or negative, when a parameter is missing or is a string, or when
    // the flags are negative or too large, as 1e300 is. Fractions are cut, so 127.9 gives 127, and
    // 8650752 is 0x840000. "+7" and "7" name the same entry; nlohmann iterates keys in sorted
    // order, "+7" first, and the expected result is that of "7". The smallest int64 is a valid
    // key, while 9223372036854775808 is one past the largest and is skipped.
    const std::vector<Case> cases = {
        {R"({"64":{"enabled":false}})", {{64, Entry{false, std::nullopt}}}},
        {R"({"79":{"value":{"parameters":[65535,123,8650752]}}})", {{79, Entry{true, KeyChord{123, 0x840000}}}}},
        {R"({"79":{"enabled":"no","value":{"parameters":[65535,123,8650752]}}})",
         {{79, Entry{true, KeyChord{123, 0x840000}}}}},
        {R"({"30":{"enabled":1,"value":{"parameters":[65535,65535,0]}}})", {{30, Entry{true, std::nullopt}}}},
        {R"({"30":{"enabled":1,"value":{"parameters":[65535,21]}}})", {{30, Entry{true, std::nullopt}}}},
        {R"({"30":{"value":{"parameters":[65535,-1,0]}}})", {{30, Entry{true, std::nullopt}}}},
        {R"({"30":{"value":{"parameters":[65535,21,-5]}}})", {{30, Entry{true, std::nullopt}}}},
        {R"({"30":{"value":{"parameters":[65535,"21",0]}}})", {{30, Entry{true, std::nullopt}}}},
        {R"({"30":{"value":{"parameters":[0,127,1e300]}}})", {{30, Entry{true, std::nullopt}}}},
        {R"({"30":{"value":{"parameters":[0,127.9,1179648]}}})", {{30, Entry{true, KeyChord{127, 0x120000}}}}},
        {R"({"+7":{"enabled":0},"7":{"enabled":1}})", {{7, Entry{true, std::nullopt}}}},
        {R"({"-9223372036854775808":{}})", {{INT64_MIN, Entry{true, std::nullopt}}}},
        // Skipped: not a decimal key, or not an object.
        {R"({"":{},"x1":{},"1x":{},"+":{},"9223372036854775808":{},"0x10":{}," 1":{},"32":5,"33":[]})", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(table(c.json).entries, c.entries) << c.json;
}

TEST(SymbolicHotKeyTable, CurrentReadsTheSettingsAfreshEachTime) {
    testing::MemorySettingsStore settings;
    EXPECT_EQ(SymbolicHotKeyTable::current(&settings), SymbolicHotKeyTable::empty());
    // Having no settings store is a valid state and means no user changes.
    EXPECT_EQ(SymbolicHotKeyTable::current(nullptr), SymbolicHotKeyTable::empty());
    settings.setValue("symbolicHotKeys", nlohmann::json::parse(R"({"64":{"enabled":0}})"));
    EXPECT_FALSE(SymbolicHotKeyTable::current(&settings).entries.at(64).enabled);
    // A bad value written after a good one must give the empty table; a table remembered from the
    // earlier read would still hold entry 64.
    settings.setValue("symbolicHotKeys", "not an object");
    EXPECT_EQ(SymbolicHotKeyTable::current(&settings), SymbolicHotKeyTable::empty());
}

// Effects that answer as told and record each call.
class ScriptedEffects final : public ActionEffects {
public:
    // The arguments are not recorded, so the runner tests prove which app was opened but not what
    // was passed to it.
    void openApp(const std::string& path, const std::vector<std::string>&, std::function<void(bool)> done) override {
        calls.push_back("open " + path);
        if (deferOpen) {
            // Parks the completion so that a test can report the launch later, after run has
            // returned.
            pendingOpen = std::move(done);
        } else {
            // Answers before openApp returns, so the runner must cope with its completion being
            // called from inside its own call.
            done(opens);
        }
    }
    bool post(const KeyChord& chord) override {
        // Only the keycode is recorded; a wrong flag would not show in these tests.
        calls.push_back("chord " + std::to_string(chord.keycode));
        return chords;
    }
    bool post(char32_t letter, uint64_t) override {
        // The cast keeps one byte, which is enough for the ASCII letters used here.
        calls.push_back(std::string("letter ") + static_cast<char>(letter));
        return letters;
    }
    bool post(SystemKey key) override {
        calls.push_back("system " + std::to_string(static_cast<int>(key)));
        return systemKeys;
    }
    bool lock() override {
        calls.push_back("lock");
        return locks;
    }
    // Launches fail and everything else works by default, so a plan that starts with an app falls
    // through to its next step unless a case sets opens.
    bool opens = false, chords = true, letters = true, systemKeys = true, locks = true, deferOpen = false;
    std::function<void(bool)> pendingOpen;
    std::vector<std::string> calls;
};

TEST(ActionRunner, TheFirstStepThatWorksWinsAndTheCompletionComesOnce) {
    struct Case {
        const char* name;
        std::vector<ActionStep> steps;
        // Left empty when the defaults fit; the loop tests it first, because calling an empty
        // std::function throws.
        std::function<void(ScriptedEffects&)> setup;
        std::vector<std::string> calls;
        bool result;
    };
    // Calls and result are checked together. When the app opens, "chord 126" must be absent, since
    // no step may run after one that worked. When the chord and then the app both fail, both calls
    // appear and the result is false.
    const std::vector<Case> cases = {
        {"app fails, chord posts", {OpenApp{"/a", {}}, Chord{{126, 0}}}, {}, {"open /a", "chord 126"}, true},
        {"app opens", {OpenApp{"/a", {}}, Chord{{126, 0}}}, [](auto& e) { e.opens = true; }, {"open /a"}, true},
        {"letter without a key", {LetterChord{U'c', 0}}, [](auto& e) { e.letters = false; }, {"letter c"}, false},
        {"no steps", {}, {}, {}, false},
        {"chord without meaning, then app", {Chord{{125, 0}}, OpenApp{"/b", {"2"}}},
         [](auto& e) { e.chords = false; }, {"chord 125", "open /b"}, false},
        {"system key", {SystemKeyPress{SystemKey::mute}}, {}, {"system 7"}, true},
        {"system key the desktop lacks", {SystemKeyPress{SystemKey::mute}}, [](auto& e) { e.systemKeys = false; },
         {"system 7"}, false},
        {"lock without a locker", {Lock{}}, [](auto& e) { e.locks = false; }, {"lock"}, false},
    };
    for (const auto& c : cases) {
        auto effects = std::make_shared<ScriptedEffects>();
        if (c.setup) c.setup(*effects);
        std::vector<bool> results;
        ActionRunner::run(c.steps, effects, [&](bool worked) { results.push_back(worked); });
        EXPECT_EQ(effects->calls, c.calls) << c.name;
        // Comparing the whole vector catches a completion that never came as well as one that came
        // twice.
        EXPECT_EQ(results, std::vector<bool>{c.result}) << c.name;
    }
}

TEST(ActionRunner, WaitsForALaunchsReport) {
    auto effects = std::make_shared<ScriptedEffects>();
    effects->deferOpen = true;
    std::vector<bool> results;
    ActionRunner::run({OpenApp{"/a", {}}, Chord{{1, 0}}}, effects, [&](bool worked) { results.push_back(worked); });
    EXPECT_TRUE(results.empty());
    // std::exchange leaves the member definitely empty, which a plain move from a std::function
    // does not promise.
    auto report = std::exchange(effects->pendingOpen, nullptr);  // the effects keep no run alive afterwards
    // The failed launch resumes the run inside this call: chord 1 is tried next, works, and gives
    // the single result true.
    report(false);
    EXPECT_EQ(effects->calls, (std::vector<std::string>{"open /a", "chord 1"}));
    EXPECT_EQ(results, std::vector<bool>{true});
}

// The second field is the key's raw number shifted left by 16 bits, plus 0xa00 for down or 0xb00
// for up, and the first field is that down or up word alone. next is 17, or 0x11, so its release
// is 0x110b00; mute is 7, so its press is 0x70a00.
TEST(SystemKeyEncoder, EncodesDownAndUpWords) {
    EXPECT_EQ(SystemKeyEncoder::event(SystemKey::soundUp, true), (SystemKeyEvent{0xa00, 0xa00}));
    EXPECT_EQ(SystemKeyEncoder::event(SystemKey::next, false), (SystemKeyEvent{0xb00, 0x110b00}));
    const auto mute = SystemKeyEncoder::press(SystemKey::mute);
    // press returns the pair in sending order, down before up.
    EXPECT_EQ(mute[0], (SystemKeyEvent{0xa00, 0x70a00}));
    EXPECT_EQ(mute[1], (SystemKeyEvent{0xb00, 0x70b00}));
    const auto play = SystemKeyEncoder::press(SystemKey::play);
    EXPECT_EQ(play[0].data1, 0x100a00);
    EXPECT_EQ(play[1].data1, 0x100b00);
    // The range runs past both ends and over the gaps at 4 to 6 and 8 to 15, so a raw number
    // without a key must give no value and not an invalid enum.
    for (int raw = -1; raw < 20; ++raw) {
        const bool known = raw == 0 || raw == 1 || raw == 2 || raw == 3 || raw == 7 || raw == 16 || raw == 17 || raw == 18;
        EXPECT_EQ(systemKeyFromRaw(raw).has_value(), known) << raw;
    }
}

TEST(LetterKeycodes, FindsTheFirstKeyThatTypesTheLetter) {
    // The index is the keycode and the string is what that key types; keys left empty type
    // nothing.
    std::vector<std::string> german(128);
    german[6] = "y";   // the key right of the left Shift key
    german[16] = "z";  // the key a US keyboard has y on
    german[8] = "c";
    EXPECT_EQ(LetterKeycodes::search(U'z', german), 16);
    EXPECT_EQ(LetterKeycodes::search(U'c', german), 8);
    EXPECT_EQ(LetterKeycodes::search(U'v', german), std::nullopt);
    // Case is ignored both ways, and when two keys type the same letter the lower keycode wins:
    // 40, not 41.
    std::vector<std::string> upper(128);
    upper[40] = "C";
    upper[41] = "C";
    EXPECT_EQ(LetterKeycodes::search(U'c', upper), 40);
    EXPECT_EQ(LetterKeycodes::search(U'C', upper), 40);
    EXPECT_EQ(LetterKeycodes::search(U'c', {}), std::nullopt);
    // Keycode 0 is a real answer, so callers must test whether there is a value and not whether it
    // is nonzero. The letters found here are those the planner's default letter steps use; b is
    // not among them and has no entry.
    EXPECT_EQ(LetterKeycodes::usQwerty(U'a'), 0);
    EXPECT_EQ(LetterKeycodes::usQwerty(U'c'), 8);
    EXPECT_EQ(LetterKeycodes::usQwerty(U'v'), 9);
    EXPECT_EQ(LetterKeycodes::usQwerty(U'x'), 7);
    EXPECT_EQ(LetterKeycodes::usQwerty(U'z'), 6);
    EXPECT_EQ(LetterKeycodes::usQwerty(U'b'), std::nullopt);
}

TEST(ChordMeaning, DefaultShortcutsBecomeTheDesktopsOwnAndOthersPostAsTheyAre) {
    using K = ChordMeaning::Kind;
    struct Case {
        KeyChord chord;
        K kind;
        int step;
        DesktopKey key;
        uint64_t flags;
    };
    // Keycode and flags must both match a default shortcut. 123 with 0x840000 moves one workspace
    // back, but 123 with 0x40000 is posted unchanged. 21 and 23 both tap print and are told apart
    // by the 0x20000 flag.
    const std::vector<Case> cases = {
        {{123, 0x840000}, K::moveWorkspace, -1, DesktopKey::super, 0},
        {{124, 0x840000}, K::moveWorkspace, 1, DesktopKey::super, 0},
        {{103, 0x800000}, K::toggleShowingDesktop, 0, DesktopKey::super, 0},
        {{126, 0x840000}, K::tapKey, 0, DesktopKey::super, 0},
        {{49, 0x100000}, K::tapKey, 0, DesktopKey::super, 0},
        {{21, 0x120000}, K::tapKey, 0, DesktopKey::print, 0},
        {{23, 0x120000}, K::tapKey, 0, DesktopKey::print, 0x20000},
        {{125, 0x840000}, K::unavailable, 0, DesktopKey::super, 0},
        {{53, 0x180000}, K::unavailable, 0, DesktopKey::super, 0},
        // A user's own chord, or a default key with other modifiers.
        {{18, 0x40000}, K::postAsIs, 0, DesktopKey::super, 0},
        {{123, 0x40000}, K::postAsIs, 0, DesktopKey::super, 0},
        {{49, 0x140000}, K::postAsIs, 0, DesktopKey::super, 0},
    };
    for (const auto& c : cases) {
        const auto meaning = ChordMeaning::of(c.chord);
        EXPECT_EQ(meaning.kind, c.kind) << c.chord.keycode;
        EXPECT_EQ(meaning.workspaceStep, c.step) << c.chord.keycode;
        // Key and flags are compared for taps only; in the other rows they are fillers. The step
        // is checked in every row, so it must stay 0 unless a workspace is moved.
        if (c.kind == K::tapKey) {
            EXPECT_EQ(meaning.key, c.key) << c.chord.keycode;
            EXPECT_EQ(meaning.flags, c.flags) << c.chord.keycode;
        }
    }
}

// Flags print in hex, keycodes and system keys in decimal, so play shows as 16.
TEST(ActionStep, DescribesStepsReadably) {
    EXPECT_EQ(describeSteps({OpenApp{kMissionControl, {"2"}}, Chord{{126, 0x840000}}, LetterChord{U'c', 0x100000},
                             SystemKeyPress{SystemKey::play}, Lock{}}),
              "[openApp \"/System/Applications/Mission Control.app\" args=[\"2\"], chord 126 0x840000, "
              "letterChord c 0x100000, systemKey 16, lock]");
    EXPECT_EQ(describeSteps({}), "[]");
}

}  // namespace
}  // namespace kestrune
