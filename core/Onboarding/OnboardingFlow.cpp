/*
 * Works out the moves, button actions and status of the onboarding pages from the flow value and a
 * snapshot of the state. Moves return a new flow for the caller to keep, and isDone is the shared
 * test behind the entry page, the status and skipping. A visit to the settings is remembered only
 * in openedSettings, which every change of page clears.
 */
#include "core/Onboarding/OnboardingFlow.h"

namespace kestrune {
namespace {

bool granted(PermissionStatus status) { return status == PermissionStatus::granted; }

}  // namespace

OnboardingPage OnboardingFlow::entryPage(bool welcomeSeen, const OnboardingState& state) {
    if (!welcomeSeen) return OnboardingPage::welcome;
    // Display order decides, not the order of granting: with accessibility granted but screen
    // recording not, the screen-recording page opens.
    for (auto page : {OnboardingPage::screenRecording, OnboardingPage::accessibility, OnboardingPage::pairPhone})
        if (!isDone(page, state)) return page;
    return OnboardingPage::ready;
}

bool OnboardingFlow::isDone(OnboardingPage page, const OnboardingState& state) {
    switch (page) {
    case OnboardingPage::screenRecording: return granted(state.inputs.screenRecording);
    case OnboardingPage::accessibility: return granted(state.inputs.accessibility);
    case OnboardingPage::pairPhone: return state.inputs.phonePaired;
    default: return false;
    }
}

bool OnboardingFlow::shouldPresentAtLaunch(bool completed, const OnboardingState& state) {
    // An unknown permission is not counted as missing, so a completed onboarding stays closed
    // while a probe has no answer.
    return !completed || !state.missingPermissions().empty();
}

OnboardingFlow OnboardingFlow::next() const {
    // The last page stays put, because its raw value 5 plus one names no page; openedSettings is
    // cleared all the same.
    if (page == OnboardingPage::away) return {page, false};
    return {static_cast<OnboardingPage>(static_cast<int>(page) + 1), false};
}

OnboardingFlow OnboardingFlow::back() const {
    if (page == OnboardingPage::welcome) return {page, false};
    return {static_cast<OnboardingPage>(static_cast<int>(page) - 1), false};
}

OnboardingFlow OnboardingFlow::openingSettings() const { return {page, true}; }

bool OnboardingFlow::completesOnboarding() const {
    return page == OnboardingPage::ready || page == OnboardingPage::away;
}

OnboardingFlow OnboardingFlow::autoAdvanced(const OnboardingInputs& from, const OnboardingInputs& to) const {
    switch (page) {
    case OnboardingPage::screenRecording:
        // Only the change from not granted to granted moves on. A permission already granted in
        // `from` leaves the page alone, so going back to a finished page does not throw the user
        // forward again.
        if (!granted(from.screenRecording) && granted(to.screenRecording)) return {OnboardingPage::accessibility, false};
        break;
    case OnboardingPage::accessibility:
        if (!granted(from.accessibility) && granted(to.accessibility)) return {OnboardingPage::pairPhone, false};
        break;
    case OnboardingPage::pairPhone:
        if (!from.phonePaired && to.phonePaired) return {OnboardingPage::ready, false};
        break;
    default: break;
    }
    return *this;
}

PageStatus OnboardingFlow::status(const OnboardingState& state) const {
    switch (page) {
    case OnboardingPage::screenRecording:
    case OnboardingPage::accessibility:
    case OnboardingPage::pairPhone:
        if (isDone(page, state)) return PageStatus::done;
        break;
    default: break;
    }
    // Welcome, ready and away end up here too, and report needed unless openedSettings is set.
    return openedSettings ? PageStatus::waiting : PageStatus::needed;
}

bool OnboardingFlow::offersRelaunch(const OnboardingState& state) const {
    // Unknown counts as not granted here, so the offer stands then as well.
    return page == OnboardingPage::screenRecording && openedSettings && !granted(state.inputs.screenRecording);
}

OnboardingAction OnboardingFlow::primaryAction(const OnboardingState& state) const {
    switch (page) {
    case OnboardingPage::welcome: return OnboardingAction::advance;
    case OnboardingPage::screenRecording:
    case OnboardingPage::accessibility:
        // An unknown permission also leads to the settings, since only a granted one makes the
        // page done.
        return isDone(page, state) ? OnboardingAction::advance : OnboardingAction::openSettings;
    case OnboardingPage::pairPhone:
        return state.inputs.phonePaired ? OnboardingAction::advance : OnboardingAction::waitForPhone;
    case OnboardingPage::ready: return OnboardingAction::advance;
    case OnboardingPage::away: return OnboardingAction::finish;
    }
    return OnboardingAction::advance;
}

bool OnboardingFlow::canSkip(const OnboardingState& state) const {
    switch (page) {
    case OnboardingPage::screenRecording:
    case OnboardingPage::accessibility:
    case OnboardingPage::pairPhone: return !isDone(page, state);
    default: return false;
    }
}

}  // namespace kestrune
