#pragma once

#include "core/Onboarding/OnboardingInputs.h"
#include "core/Onboarding/OnboardingStep.h"

#include <array>
#include <vector>

namespace kestrune {

// The setup state derived from one snapshot of the inputs.
struct OnboardingState {
    // The permissions without which the desktop cannot be shared, in the order they are asked for.
    static constexpr std::array<OnboardingStep, 2> requiredPermissions = {OnboardingStep::screenRecording,
                                                                          OnboardingStep::accessibility};

    OnboardingInputs inputs;

    StepState state(OnboardingStep step) const;
    // The required permissions whose state is `needed`, in order; a probe that says `unknown` is not missing.
    std::vector<OnboardingStep> missingPermissions() const;
    // Every required permission is `done` (so `unknown` is not complete).
    bool permissionsComplete() const;

    bool operator==(const OnboardingState&) const = default;
};

}  // namespace kestrune
