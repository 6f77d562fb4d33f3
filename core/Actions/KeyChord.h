#pragma once

#include <cstdint>

namespace kestrune {

// A key pressed and released with modifiers: a Mac virtual key code and an event flag word (Command
// 0x100000, Shift 0x20000, Option 0x80000, Control 0x40000, Function 0x800000).
struct KeyChord {
    uint16_t keycode = 0;
    uint64_t flags = 0;
    bool operator==(const KeyChord&) const = default;
};

}  // namespace kestrune
