#pragma once

#include "core/Actions/KeyChord.h"
#include "platform/Actions/DesktopActions.h"

#include <cstdint>

namespace kestrune {

// What a shortcut chord of the actions means on a Linux desktop. The default chords of the desktop
// shortcuts become what the desktop does for them: the workspace chords move between workspaces, the
// show-desktop chord toggles the shown desktop, Mission Control and Spotlight tap Super (the overview and
// launcher key of most desktops), the screenshot chords are Print and Shift+Print. App Exposé and Force
// Quit have no counterpart a window manager offers in general: unavailable. Any other chord, a user's
// own, is posted as it is, key by position. Pure.
struct ChordMeaning {
    enum class Kind { postAsIs, moveWorkspace, toggleShowingDesktop, tapKey, unavailable };

    Kind kind = Kind::postAsIs;
    int workspaceStep = 0;                 // moveWorkspace: -1 or +1
    DesktopKey key = DesktopKey::super;    // tapKey
    uint64_t flags = 0;                    // tapKey: the modifiers held around the key

    bool operator==(const ChordMeaning&) const = default;

    static ChordMeaning of(const KeyChord& chord);
};

}  // namespace kestrune
