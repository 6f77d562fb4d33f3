#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

// A step of the app switcher that the phone sends.
enum class AppSwitcherPhase { begin, next, prev, commit, cancel };

// The phase of exactly this wire text ("begin", "next", "prev", "commit", "cancel"), or nothing.
std::optional<AppSwitcherPhase> appSwitcherPhaseFromText(std::string_view text);

// A key stroke of the switcher.
enum class SwitcherKey { commandDown, commandUp, tab, shiftTab, escape };

// The app switcher as a hold spanning several messages: whether the switcher's modifier is held.
struct AppSwitcherHold {
    // The input of the switcher: a phase from the phone, or the end of an abandoned hold (timed out, or
    // the session closed).
    struct Event {
        std::optional<AppSwitcherPhase> phase;  // none: expired
        static Event expired() { return {}; }
        static Event of(AppSwitcherPhase phase) { return {phase}; }
        bool operator==(const Event&) const = default;
    };

    bool holding = false;
    bool operator==(const AppSwitcherHold&) const = default;

    // The new state and the keys to post for one event. Pure.
    std::pair<AppSwitcherHold, std::vector<SwitcherKey>> apply(const Event& event) const;
};

}  // namespace kestrune
