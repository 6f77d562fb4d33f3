/*
 * Reduces the server, session and permission facts to one status and words it for the menu. The
 * first fact that applies wins, so a failure hides a live session, and missing permissions show
 * only while no phone is connected.
 */
#include "core/Onboarding/MenuStatus.h"

namespace kestrune {

MenuStatus MenuStatus::derive(const std::optional<std::string>& serverFailure, bool sessionConnected,
                              const std::optional<std::string>& phoneName, const OnboardingState& state) {
    if (serverFailure) return failed(*serverFailure);
    if (sessionConnected) return connected(phoneName);
    if (auto missing = state.missingPermissions(); !missing.empty())
        return permissionMissing(static_cast<int>(missing.size()));
    return waiting();
}

std::string MenuStatus::label() const {
    switch (kind) {
    case Kind::permissionMissing:
        // From derive the count is at least 1; two give "Permissions missing (2)".
        if (count == 1) return "Permission missing";
        return "Permissions missing (" + std::to_string(count) + ")";
    case Kind::connected: return "Connected to " + phoneName.value_or("phone");
    case Kind::failed: return message;
    case Kind::waiting: return "Waiting for phone";
    }
    return {};
}

}  // namespace kestrune
