#pragma once

namespace kestrune {

// The settings where the user can do something about one setup step.
enum class SettingsPane { screen, accessibility, localNetwork };

}  // namespace kestrune
