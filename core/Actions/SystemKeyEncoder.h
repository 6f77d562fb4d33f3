#pragma once

#include "core/Actions/SystemKey.h"

#include <array>
#include <cstdint>

namespace kestrune {

// One system-defined special-key event: its modifier word and its first data word.
struct SystemKeyEvent {
    static constexpr int auxControlSubtype = 8;
    uint64_t modifierFlags = 0;
    int64_t data1 = 0;
    bool operator==(const SystemKeyEvent&) const = default;
};

// Encodes a special key as the down and up events of the system-defined kind: 0xa00 down, 0xb00 up,
// with the key number in the upper half of the data word.
struct SystemKeyEncoder {
    static SystemKeyEvent event(SystemKey key, bool down);
    // The down event, then the up event.
    static std::array<SystemKeyEvent, 2> press(SystemKey key);
};

}  // namespace kestrune
