/*
 * Maps each action to a list of steps in order of preference; the runner stops at the first one
 * that works, so later steps are fallbacks. Shortcuts that the user can change go through
 * hotKeyChord(), which consults the table, while editing, media and lock actions have fixed steps.
 * An empty list is a valid result and means that the action cannot be done.
 */
#include "core/Actions/ActionPlanner.h"

#include "core/Actions/SymbolicHotKey.h"

namespace kestrune {

namespace {

using namespace ActionSteps;

constexpr const char* kMissionControl = "/System/Applications/Mission Control.app";
constexpr const char* kScreenshot = "/System/Applications/Utilities/Screenshot.app";
constexpr uint64_t kCommand = 0x100000;
constexpr uint64_t kCommandShift = 0x120000;

// The chord step of a hot key as the user's table has it, or nothing when the user switched it off.
std::optional<ActionStep> hotKeyChord(SymbolicHotKey key, const SymbolicHotKeyTable& hotKeys) {
    // Three cases: no entry gives the default chord, a disabled entry gives nothing, and an
    // enabled entry gives its own chord, or the default when it carries none.
    const auto entry = hotKeys.entries.find(static_cast<int64_t>(key));
    if (entry == hotKeys.entries.end()) return Chord{defaultChord(key)};
    if (!entry->second.enabled) return std::nullopt;
    return Chord{entry->second.chord.value_or(defaultChord(key))};
}

// Skips an absent step. For an action whose only step is a hot key, such as spotlight, switching
// that key off leaves the plan empty, and the phone is told that the action is unavailable.
void add(std::vector<ActionStep>& steps, std::optional<ActionStep> step) {
    if (step) steps.push_back(std::move(*step));
}

}  // namespace

std::vector<ActionStep> ActionPlanner::plan(MacAction action, const SymbolicHotKeyTable& hotKeys) {
    std::vector<ActionStep> steps;
    // There is no default label, so compilers that check enum switches can point out a newly added
    // action that has no case.
    switch (action) {
    case MacAction::spaceLeft: add(steps, hotKeyChord(SymbolicHotKey::spaceLeft, hotKeys)); break;
    case MacAction::spaceRight: add(steps, hotKeyChord(SymbolicHotKey::spaceRight, hotKeys)); break;
    case MacAction::missionControl:
        // The launch comes first and the chord is the fallback, so this action still has a step
        // when the user has switched the hot key off.
        steps.push_back(OpenApp{kMissionControl, {}});
        add(steps, hotKeyChord(SymbolicHotKey::missionControl, hotKeys));
        break;
    case MacAction::appExpose:
        // Here the order is reversed: the chord is tried first, and the launch with an argument
        // follows if the chord is off or fails.
        add(steps, hotKeyChord(SymbolicHotKey::applicationWindows, hotKeys));
        steps.push_back(OpenApp{kMissionControl, {"2"}});
        break;
    case MacAction::showDesktop:
        add(steps, hotKeyChord(SymbolicHotKey::showDesktop, hotKeys));
        steps.push_back(OpenApp{kMissionControl, {"1"}});
        break;
    case MacAction::spotlight: add(steps, hotKeyChord(SymbolicHotKey::spotlight, hotKeys)); break;
    // Has no steps because the switcher is a hold over several messages; the message handler steps
    // it itself and does not ask for a plan.
    case MacAction::appSwitcher: break;
    // The editing actions name a letter instead of a key code, so that the effects can look for
    // the key that types it.
    case MacAction::copy: steps.push_back(LetterChord{U'c', kCommand}); break;
    case MacAction::cut: steps.push_back(LetterChord{U'x', kCommand}); break;
    case MacAction::paste: steps.push_back(LetterChord{U'v', kCommand}); break;
    case MacAction::undo: steps.push_back(LetterChord{U'z', kCommand}); break;
    // Same letter as undo; only the flags differ, by the one bit 0x20000.
    case MacAction::redo: steps.push_back(LetterChord{U'z', kCommandShift}); break;
    case MacAction::selectAll: steps.push_back(LetterChord{U'a', kCommand}); break;
    case MacAction::screenshot: add(steps, hotKeyChord(SymbolicHotKey::screenshotArea, hotKeys)); break;
    case MacAction::screenshotOptions:
        steps.push_back(OpenApp{kScreenshot, {}});
        add(steps, hotKeyChord(SymbolicHotKey::screenshotOptions, hotKeys));
        break;
    // A fixed chord that does not consult the user's table, so switching off a hot key there does
    // not remove it.
    case MacAction::forceQuit: steps.push_back(Chord{{53, 0x180000}}); break;
    case MacAction::lockScreen: steps.push_back(Lock{}); break;
    case MacAction::volumeUp: steps.push_back(SystemKeyPress{SystemKey::soundUp}); break;
    case MacAction::volumeDown: steps.push_back(SystemKeyPress{SystemKey::soundDown}); break;
    case MacAction::mute: steps.push_back(SystemKeyPress{SystemKey::mute}); break;
    case MacAction::playPause: steps.push_back(SystemKeyPress{SystemKey::play}); break;
    case MacAction::nextTrack: steps.push_back(SystemKeyPress{SystemKey::next}); break;
    case MacAction::previousTrack: steps.push_back(SystemKeyPress{SystemKey::previous}); break;
    case MacAction::brightnessUp: steps.push_back(SystemKeyPress{SystemKey::brightnessUp}); break;
    case MacAction::brightnessDown: steps.push_back(SystemKeyPress{SystemKey::brightnessDown}); break;
    }
    return steps;
}

}  // namespace kestrune
