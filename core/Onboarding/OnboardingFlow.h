#pragma once

#include "core/Onboarding/OnboardingInputs.h"
#include "core/Onboarding/OnboardingPage.h"
#include "core/Onboarding/OnboardingState.h"

namespace kestrune {

// The page state machine of the onboarding window: a value replaced on every move. No move changes the
// flow it is called on.
struct OnboardingFlow {
    // The pages after the welcome page.
    static constexpr int stepCount = 5;

    OnboardingPage page = OnboardingPage::welcome;
    // The user pressed this page's open-settings button since arriving on it.
    bool openedSettings = false;

    // The first page to show: welcome until it was seen, then the first permission or pairing page not
    // done, else ready. Never away.
    static OnboardingPage entryPage(bool welcomeSeen, const OnboardingState& state);
    // Whether the thing a page asks for has happened; pages that ask for nothing are never done.
    static bool isDone(OnboardingPage page, const OnboardingState& state);
    // Onboarding opens at launch when it was never completed or a required permission is missing.
    static bool shouldPresentAtLaunch(bool completed, const OnboardingState& state);

    OnboardingFlow next() const;
    OnboardingFlow back() const;
    OnboardingFlow openingSettings() const;

    bool completesOnboarding() const;

    // Moves the user on when what the current page asks for has just happened between the two inputs;
    // otherwise the flow unchanged.
    OnboardingFlow autoAdvanced(const OnboardingInputs& from, const OnboardingInputs& to) const;

    PageStatus status(const OnboardingState& state) const;
    // The screen-recording page offers to restart the application once its settings were opened and the
    // permission is still not granted: a new grant often takes effect only in a new process.
    bool offersRelaunch(const OnboardingState& state) const;
    OnboardingAction primaryAction(const OnboardingState& state) const;
    bool canSkip(const OnboardingState& state) const;

    bool operator==(const OnboardingFlow&) const = default;
};

}  // namespace kestrune
