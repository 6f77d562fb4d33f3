#pragma once

#include "platform/Permissions/SettingsPane.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// Opens the desktop's own settings app for a pane: the first installed application, by desktop file id,
// among the known settings apps of the common desktops. The entry is started as its desktop file says
// (GIO parses its Exec line); nothing from outside reaches a command line.
class SettingsAppLauncher {
public:
    // The desktop file ids (without ".desktop") that can show the pane, in order of preference.
    static const std::vector<std::string>& candidates(SettingsPane pane);

    // The first candidate installed under the XDG data folders, or nothing.
    static std::optional<std::string> installed(SettingsPane pane);

    // Starts the installed candidate. False when none is installed or it could not be started.
    static bool open(SettingsPane pane);
};

}  // namespace kestrune
