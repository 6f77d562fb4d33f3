/*
 * Sorts a chord into what the desktop should do for it, by comparing it with the default chords in
 * turn. Both key code and flag word must match exactly: {123, 0x840000} moves one workspace back,
 * but with Shift added, {123, 0x860000}, it is posted as it is. The user's own table is not
 * consulted here.
 */
#include "core/Actions/ChordMeaning.h"

#include "core/Actions/SymbolicHotKey.h"

namespace kestrune {

namespace {

// Command 0x100000 plus Option 0x80000. It is spelled out here because SymbolicHotKey has no id
// for it.
constexpr KeyChord kForceQuit{53, 0x180000};
constexpr uint64_t kShift = 0x20000;

ChordMeaning meaning(ChordMeaning::Kind kind) {
    ChordMeaning result;
    result.kind = kind;
    return result;
}

ChordMeaning tap(DesktopKey key, uint64_t flags = 0) {
    ChordMeaning result = meaning(ChordMeaning::Kind::tapKey);
    result.key = key;
    result.flags = flags;
    return result;
}

// The sign gives the direction: -1 for the spaceLeft chord, 1 for spaceRight.
ChordMeaning workspace(int step) {
    ChordMeaning result = meaning(ChordMeaning::Kind::moveWorkspace);
    result.workspaceStep = step;
    return result;
}

}  // namespace

ChordMeaning ChordMeaning::of(const KeyChord& chord) {
    if (chord == defaultChord(SymbolicHotKey::spaceLeft)) return workspace(-1);
    if (chord == defaultChord(SymbolicHotKey::spaceRight)) return workspace(1);
    if (chord == defaultChord(SymbolicHotKey::showDesktop)) return meaning(Kind::toggleShowingDesktop);
    if (chord == defaultChord(SymbolicHotKey::missionControl)) return tap(DesktopKey::super);
    if (chord == defaultChord(SymbolicHotKey::spotlight)) return tap(DesktopKey::super);
    if (chord == defaultChord(SymbolicHotKey::screenshotArea)) return tap(DesktopKey::print);
    if (chord == defaultChord(SymbolicHotKey::screenshotOptions)) return tap(DesktopKey::print, kShift);
    if (chord == defaultChord(SymbolicHotKey::applicationWindows) || chord == kForceQuit)
        return meaning(Kind::unavailable);
    return meaning(Kind::postAsIs);
}

}  // namespace kestrune
