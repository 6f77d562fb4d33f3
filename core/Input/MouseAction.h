#pragma once

#include "platform/Input/InputEventPosting.h"

#include <cstdint>
#include <variant>

namespace kestrune {

// A mouse button by its number: left 0, right 1, centre 2 (also its code in the held record).
enum class MouseButton : uint32_t { left = 0, right = 1, center = 2 };

// One requested pointer action.
namespace mouse {
struct Move {
    DesktopPoint to;
    bool operator==(const Move&) const = default;
};
struct Click {
    MouseButton button = MouseButton::left;
    int64_t count = 1;
    bool operator==(const Click&) const = default;
};
struct Press {
    MouseButton button = MouseButton::left;
    bool operator==(const Press&) const = default;
};
struct Release {
    MouseButton button = MouseButton::left;
    bool operator==(const Release&) const = default;
};
}  // namespace mouse

using MouseAction = std::variant<mouse::Move, mouse::Click, mouse::Press, mouse::Release>;

}  // namespace kestrune
