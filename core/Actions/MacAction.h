#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kestrune {

// An action the phone's shortcut buttons ask for by name ("input.action"). The name on the wire is the
// case name.
enum class MacAction {
    spaceLeft,
    spaceRight,
    missionControl,
    appExpose,
    showDesktop,
    spotlight,
    appSwitcher,
    copy,
    cut,
    paste,
    undo,
    redo,
    selectAll,
    screenshot,
    screenshotOptions,
    forceQuit,
    lockScreen,
    volumeUp,
    volumeDown,
    mute,
    playPause,
    nextTrack,
    previousTrack,
    brightnessUp,
    brightnessDown,
};

namespace MacActions {

// Every action, in declaration order.
inline constexpr std::array<MacAction, 25> all = {
    MacAction::spaceLeft,     MacAction::spaceRight,      MacAction::missionControl, MacAction::appExpose,
    MacAction::showDesktop,   MacAction::spotlight,       MacAction::appSwitcher,    MacAction::copy,
    MacAction::cut,           MacAction::paste,           MacAction::undo,           MacAction::redo,
    MacAction::selectAll,     MacAction::screenshot,      MacAction::screenshotOptions, MacAction::forceQuit,
    MacAction::lockScreen,    MacAction::volumeUp,        MacAction::volumeDown,     MacAction::mute,
    MacAction::playPause,     MacAction::nextTrack,       MacAction::previousTrack,  MacAction::brightnessUp,
    MacAction::brightnessDown};

// The capability under which the handshake announces the media and brightness keys.
inline constexpr std::string_view mediaCap = "input.action.media";

// The wire name of an action.
std::string_view name(MacAction action);
// The action of exactly this wire name, or nothing.
std::optional<MacAction> parse(std::string_view name);
// Whether the action is one of the eight media and brightness keys (volumeUp to brightnessDown).
bool isMedia(MacAction action);

}  // namespace MacActions

}  // namespace kestrune
