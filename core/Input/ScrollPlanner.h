#pragma once

#include "core/Input/ScrollEventSpec.h"
#include "platform/Input/ScrollUnit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// The one or two events planned for a scroll message, kept without allocating.
struct ScrollEventPlan {
    std::array<ScrollEventSpec, 2> events{};
    std::size_t count = 0;

    std::span<const ScrollEventSpec> specs() const { return {events.data(), count}; }
    std::vector<ScrollEventSpec> toVector() const { return {specs().begin(), specs().end()}; }
    void add(const ScrollEventSpec& spec) { events[count++] = spec; }
};

// Turns the phone's fractional scroll deltas into whole wheel steps, carrying the fractions to the next
// message; the steps scroll the other way from the raw deltas, and the gesture and momentum phases are
// written into the events. Pure value state.
struct ScrollPlanner {
    struct Split {
        int32_t steps = 0;
        double fraction = 0;
        bool operator==(const Split&) const = default;
    };
    static constexpr int32_t maxSteps = 1'000'000;

    double remX = 0;
    double remY = 0;
    bool momentumActive = false;

    // The events for one message; updates the carried state. Non-finite deltas plan nothing and change
    // nothing.
    ScrollEventPlan plan(double dx, double dy, ScrollUnit unit, std::optional<ScrollPhase> phase);
    // x moved away from zero by 1e-9 and truncated: the whole steps (limited to +-maxSteps) and what is
    // left of x once the unlimited whole part is taken away.
    static Split split(double x);

    bool operator==(const ScrollPlanner&) const = default;
};

}  // namespace kestrune
