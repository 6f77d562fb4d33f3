/*
 * Maps actions to their wire names and back, using the enum value as an index into one table.
 */
#include "core/Actions/MacAction.h"

namespace kestrune::MacActions {

namespace {

// Must keep the order of MacAction and of all, since name and parse match them by position. A name
// left out would leave an empty entry at the end.
constexpr std::array<std::string_view, 25> kNames = {
    "spaceLeft", "spaceRight", "missionControl", "appExpose",  "showDesktop",       "spotlight", "appSwitcher",
    "copy",      "cut",        "paste",          "undo",       "redo",              "selectAll", "screenshot",
    "screenshotOptions",       "forceQuit",      "lockScreen", "volumeUp",          "volumeDown", "mute",
    "playPause", "nextTrack",  "previousTrack",  "brightnessUp", "brightnessDown"};

}  // namespace

std::string_view name(MacAction action) { return kNames[static_cast<size_t>(action)]; }

std::optional<MacAction> parse(std::string_view text) {
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == text) return all[i];
    }
    return std::nullopt;
}

// Relies on the media actions standing last in the enum: anything declared after volumeUp counts
// as media.
bool isMedia(MacAction action) {
    return static_cast<int>(action) >= static_cast<int>(MacAction::volumeUp);
}

}  // namespace kestrune::MacActions
