/*
 * Reads and writes the onboarding flags straight through the shared settings store and keeps no
 * copy, so each getter asks the store anew.
 */
#include "core/Onboarding/OnboardingProgressStore.h"

namespace kestrune {

OnboardingProgressStore::OnboardingProgressStore(std::shared_ptr<SettingsStore> defaults)
    : defaults_(std::move(defaults)) {}

bool OnboardingProgressStore::completed() const { return defaults_->boolValue(completedKey); }
bool OnboardingProgressStore::welcomeSeen() const { return defaults_->boolValue(welcomeSeenKey); }
bool OnboardingProgressStore::everPaired() const { return defaults_->boolValue(everPairedKey); }
bool OnboardingProgressStore::loginItemOptedOut() const { return defaults_->boolValue(loginItemOptOutKey); }

void OnboardingProgressStore::markCompleted() { defaults_->setBool(completedKey, true); }
void OnboardingProgressStore::markWelcomeSeen() { defaults_->setBool(welcomeSeenKey, true); }
void OnboardingProgressStore::markPaired() { defaults_->setBool(everPairedKey, true); }
void OnboardingProgressStore::clearPaired() { defaults_->removeValue(everPairedKey); }
void OnboardingProgressStore::setLoginItemOptedOut(bool optedOut) { defaults_->setBool(loginItemOptOutKey, optedOut); }

void OnboardingProgressStore::migrateLegacy(bool permissionsComplete) {
    // Absent and false read alike, so once the flag has been removed a later launch returns here
    // and marks nothing again.
    if (!defaults_->boolValue(legacySeenKey)) return;
    defaults_->removeValue(legacySeenKey);
    markWelcomeSeen();
    // When permissions are incomplete, an unset completed flag stays unset: shouldPresentAtLaunch
    // then opens onboarding, and entryPage starts it past the welcome page.
    if (permissionsComplete) markCompleted();
}

}  // namespace kestrune
