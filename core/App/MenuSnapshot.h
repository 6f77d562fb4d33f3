#pragma once

#include "core/App/MenuItem.h"
#include "core/Onboarding/OnboardingInputs.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// Everything the menu-bar menu reads, taken from the application's state at one moment.
struct MenuSnapshot {
    // The server's failure text while it reports failed; none while it runs or is stopped.
    std::optional<std::string> serverFailure;
    bool sessionConnected = false;
    std::optional<std::string> phoneName;
    // The permission probes' answers and the paired flag, as the permissions monitor publishes them.
    OnboardingInputs permissions;
    // Onboarding was completed once (the progress store's flag).
    bool onboardingCompleted = false;
    // One line about the last outgoing file; kept until the next one replaces it.
    std::optional<std::string> transferNote;
    bool loginItemRegistered = false;
    // The sharing section's rows (start/stop, the sharing switches, the paired phones), built by the
    // access side; placed between the file rows and the setup rows.
    std::vector<MenuItem> sharingSection;

    bool operator==(const MenuSnapshot&) const = default;
};

}  // namespace kestrune
