#pragma once

#include "platform/Permissions/PermissionStatus.h"

namespace kestrune {

// What the permission probes and the progress store report: everything the onboarding model derives
// its state from. The onboarding window reacts to changes by this equality.
struct OnboardingInputs {
    PermissionStatus screenRecording = PermissionStatus::unknown;
    PermissionStatus accessibility = PermissionStatus::unknown;
    PermissionStatus macSound = PermissionStatus::unknown;
    bool phonePaired = false;

    bool operator==(const OnboardingInputs&) const = default;
};

}  // namespace kestrune
