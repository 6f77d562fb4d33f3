#pragma once

#include "platform/Storage/SettingsStore.h"

#include <memory>

namespace kestrune {

// The onboarding flags kept in the user's settings across launches. Every flag is a boolean, false when
// absent. Safe from any thread (the settings store is).
class OnboardingProgressStore {
public:
    // Onboarding was completed (the ready page was reached, or migrated).
    static constexpr const char* completedKey = "kestrune.onboarding.completed";
    // The user has moved past the welcome page.
    static constexpr const char* welcomeSeenKey = "kestrune.onboarding.welcomeSeen";
    // A phone has been connected at least once since the pairing was last reset.
    static constexpr const char* everPairedKey = "kestrune.onboarding.everPaired";
    // The single flag of an earlier version: read only by the migration, then removed.
    static constexpr const char* legacySeenKey = "kestrune.onboarding.seen";
    // The user switched the login item off.
    static constexpr const char* loginItemOptOutKey = "kestrune.loginItem.optedOut";

    explicit OnboardingProgressStore(std::shared_ptr<SettingsStore> defaults);

    bool completed() const;
    bool welcomeSeen() const;
    bool everPaired() const;
    bool loginItemOptedOut() const;

    void markCompleted();
    void markWelcomeSeen();
    void markPaired();
    // Forgets that a phone was ever paired (the pairing was reset).
    void clearPaired();
    void setLoginItemOptedOut(bool optedOut);

    // Once at each launch: a true legacy flag becomes welcome-seen (and completed when the permissions
    // are complete) and is removed; a legacy flag holding false is left alone.
    void migrateLegacy(bool permissionsComplete);

    const std::shared_ptr<SettingsStore>& defaults() const { return defaults_; }

private:
    std::shared_ptr<SettingsStore> defaults_;
};

}  // namespace kestrune
