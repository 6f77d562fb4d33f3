#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

// Keys with a meaning of their own on a desktop, tapped by what they are rather than where they sit.
enum class DesktopKey {
    super,           // the overview and launcher key of most desktops
    print,           // screenshot
    volumeUp,
    volumeDown,
    mute,
    play,
    next,
    previous,
    brightnessUp,
    brightnessDown,
};

// What the desktop's window manager and keymap offer the phone's shortcut buttons. Each operation says
// whether the desktop could do it. Calls may come from any thread.
class DesktopActions {
public:
    virtual ~DesktopActions() = default;

    // Moves to the workspace `step` places away (-1 left, +1 right). Moving past the first or last
    // workspace does nothing and still counts as done; false when the window manager has no workspaces.
    virtual bool moveWorkspace(int step) = 0;
    // Shows the desktop, or brings the windows back when it is shown; false when the window manager
    // cannot.
    virtual bool toggleShowingDesktop() = 0;
    // Presses and releases a key of this kind, with the modifiers the flag word names (Shift 0x20000,
    // Control 0x40000, Option = Alt 0x80000, Command = Super 0x100000) held around it; false when the
    // keymap has no such key and none can be lent for a moment.
    virtual bool tapKey(DesktopKey key, uint64_t flags) = 0;
    // What each Mac virtual key code 0 to 127 types in the current layout and group with no modifier
    // (UTF-8; empty where nothing); 128 entries, or none when the keymap cannot be read.
    virtual std::vector<std::string> keyTexts() = 0;
};

}  // namespace kestrune
