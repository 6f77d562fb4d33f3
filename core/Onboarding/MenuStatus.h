#pragma once

#include "core/Onboarding/OnboardingState.h"

#include <optional>
#include <string>

namespace kestrune {

// The status line of the menu.
struct MenuStatus {
    enum class Kind { permissionMissing, connected, failed, waiting };

    Kind kind = Kind::waiting;
    int count = 0;                         // permissionMissing: how many
    std::optional<std::string> phoneName;  // connected: the phone's name, if it gave one
    std::string message;                   // failed: the server's failure text

    static MenuStatus permissionMissing(int count) { return {Kind::permissionMissing, count, std::nullopt, {}}; }
    static MenuStatus connected(std::optional<std::string> name) { return {Kind::connected, 0, std::move(name), {}}; }
    static MenuStatus failed(std::string message) { return {Kind::failed, 0, std::nullopt, std::move(message)}; }
    static MenuStatus waiting() { return {}; }

    // First match wins: a server failure, a connected session, missing permissions, else waiting.
    static MenuStatus derive(const std::optional<std::string>& serverFailure, bool sessionConnected,
                             const std::optional<std::string>& phoneName, const OnboardingState& state);

    std::string label() const;

    bool operator==(const MenuStatus&) const = default;
};

}  // namespace kestrune
