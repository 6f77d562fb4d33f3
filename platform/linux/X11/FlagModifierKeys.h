#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrune {

// The modifier keys to press around one key event so that X, which reads modifiers from pressed keys,
// sees the modifiers the event's flag word asks for. A flag whose modifier is already down (pressed
// through its own key code, left or right) presses nothing, and neither does the flag of the event's own
// modifier key (Shift going down carries the Shift flag). Caps Lock and Function flags press nothing.
struct FlagModifierKeys {
    std::array<uint16_t, 4> codes{};  // Mac modifier key codes, pressed in this order, released in reverse
    size_t count = 0;

    // heldModifier(code) says whether the Mac modifier key code is down through this layer.
    template <typename Held>
    static FlagModifierKeys plan(uint16_t keyCode, uint64_t flags, Held heldModifier);
};

namespace detail {
struct FlagFamily {
    uint64_t flag;
    uint16_t left;
    uint16_t right;
};
inline constexpr std::array<FlagFamily, 4> kFlagFamilies{{
    {0x40000, 59, 62},   // Control
    {0x80000, 58, 61},   // Option
    {0x20000, 56, 60},   // Shift
    {0x100000, 55, 54},  // Command
}};
}  // namespace detail

template <typename Held>
FlagModifierKeys FlagModifierKeys::plan(uint16_t keyCode, uint64_t flags, Held heldModifier) {
    FlagModifierKeys keys;
    for (const detail::FlagFamily& family : detail::kFlagFamilies) {
        if ((flags & family.flag) == 0) continue;
        if (keyCode == family.left || keyCode == family.right) continue;
        if (heldModifier(family.left) || heldModifier(family.right)) continue;
        keys.codes[keys.count++] = family.left;
    }
    return keys;
}

}  // namespace kestrune
