#pragma once

#include "platform/Input/InputEventPosting.h"

#include <cstdint>

namespace kestrune {

// The mouse event types a plan uses.
namespace MouseEventType {
inline constexpr uint32_t leftDown = 1;
inline constexpr uint32_t leftUp = 2;
inline constexpr uint32_t rightDown = 3;
inline constexpr uint32_t rightUp = 4;
inline constexpr uint32_t moved = 5;
inline constexpr uint32_t leftDragged = 6;
inline constexpr uint32_t rightDragged = 7;
inline constexpr uint32_t otherDown = 25;
inline constexpr uint32_t otherUp = 26;
inline constexpr uint32_t otherDragged = 27;
}  // namespace MouseEventType

// One planned mouse event.
struct MouseEventSpec {
    uint32_t type = 0;
    uint32_t button = 0;
    int64_t clickState = 0;  // 0: the click state is left unset
    DesktopPoint position;
    bool operator==(const MouseEventSpec&) const = default;
};

}  // namespace kestrune
