/*
 * Maps the inputs to a state per step on each call and answers two questions from it: which
 * required permissions are missing, and whether all are done. These are not opposites: with screen
 * recording granted and accessibility unknown, nothing is missing, yet permissionsComplete is
 * false.
 */
#include "core/Onboarding/OnboardingState.h"

#include <algorithm>

namespace kestrune {
namespace {

StepState fromPermission(PermissionStatus status) {
    switch (status) {
    case PermissionStatus::granted: return StepState::done;
    case PermissionStatus::needed: return StepState::needed;
    case PermissionStatus::unknown: return StepState::unknown;
    }
    return StepState::unknown;
}

}  // namespace

StepState OnboardingState::state(OnboardingStep step) const {
    switch (step) {
    case OnboardingStep::screenRecording: return fromPermission(inputs.screenRecording);
    case OnboardingStep::accessibility: return fromPermission(inputs.accessibility);
    case OnboardingStep::macSound: return fromPermission(inputs.macSound);
    // No input feeds this step, so its state is fixed.
    case OnboardingStep::localNetwork: return StepState::info;
    case OnboardingStep::pairPhone: return inputs.phonePaired ? StepState::done : StepState::needed;
    }
    return StepState::info;
}

std::vector<OnboardingStep> OnboardingState::missingPermissions() const {
    std::vector<OnboardingStep> missing;
    // macSound is not in requiredPermissions, so it is not listed even when its state is needed.
    for (auto step : requiredPermissions)
        if (state(step) == StepState::needed) missing.push_back(step);
    return missing;
}

bool OnboardingState::permissionsComplete() const {
    return std::all_of(requiredPermissions.begin(), requiredPermissions.end(),
                       [this](OnboardingStep step) { return state(step) == StepState::done; });
}

}  // namespace kestrune
