#pragma once

#include <optional>

namespace kestrune {

// The special-key numbers of the media and brightness keys.
enum class SystemKey {
    soundUp = 0,
    soundDown = 1,
    brightnessUp = 2,
    brightnessDown = 3,
    mute = 7,
    play = 16,
    next = 17,
    previous = 18,
};

// The system key of exactly this number, or nothing.
inline std::optional<SystemKey> systemKeyFromRaw(int raw) {
    switch (raw) {
    case 0: case 1: case 2: case 3: case 7: case 16: case 17: case 18: return static_cast<SystemKey>(raw);
    default: return std::nullopt;
    }
}

}  // namespace kestrune
