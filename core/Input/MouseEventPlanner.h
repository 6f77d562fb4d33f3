#pragma once

#include "core/Input/MouseAction.h"
#include "core/Input/MouseEventSpec.h"
#include "platform/Input/InputEventPosting.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kestrune {

// The one or two events of a planned action, kept without allocating.
struct MouseEventPlan {
    std::array<MouseEventSpec, 2> events{};
    std::size_t count = 0;

    std::span<const MouseEventSpec> specs() const { return {events.data(), count}; }
    std::vector<MouseEventSpec> toVector() const { return {specs().begin(), specs().end()}; }
};

// Which mouse events a click, a press, a release or a move becomes. Pure.
namespace MouseEventPlanner {

inline constexpr int64_t maxClickCount = 3;

// The events for the action, given the held button codes and the pointer's current position.
MouseEventPlan plan(const MouseAction& action, std::span<const int64_t> heldButtons, DesktopPoint position);
// The button's code in the held record: 1 right, 2 centre, 0 anything else.
int64_t code(MouseButton button);
// The phone's button name: exactly "right" is the right button, every other name the left one.
MouseButton button(std::string_view name);

}  // namespace MouseEventPlanner

}  // namespace kestrune
