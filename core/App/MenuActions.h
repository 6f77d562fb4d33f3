#pragma once

namespace kestrune::MenuActions {

// The action ids of the menu's own rows. The sharing section brings ids of its own.
inline constexpr const char* statusAppeared = "statusAppeared";  // the menu (and its status line) opened
inline constexpr const char* showPairing = "showPairing";
inline constexpr const char* sendFile = "sendFile";
inline constexpr const char* showSetup = "showSetup";
inline constexpr const char* showAnywhere = "showAnywhere";
inline constexpr const char* launchAtLogin = "launchAtLogin";  // a switch: the choice carries the new value
inline constexpr const char* resetPairing = "resetPairing";
inline constexpr const char* quit = "quit";

}  // namespace kestrune::MenuActions
