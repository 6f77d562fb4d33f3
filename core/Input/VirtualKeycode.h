#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune {

// The phone's virtual key codes (key positions of the US ANSI Mac keyboard) and the US key table: which
// key, with or without Shift, types a character.
namespace VirtualKeycode {

inline constexpr uint16_t returnKey = 36;
inline constexpr uint16_t tab = 48;
inline constexpr uint16_t space = 49;
inline constexpr uint16_t deleteKey = 51;
inline constexpr uint16_t escape = 53;
inline constexpr uint16_t command = 55;
inline constexpr uint16_t shift = 56;
inline constexpr uint16_t capsLock = 57;
inline constexpr uint16_t option = 58;
inline constexpr uint16_t control = 59;
inline constexpr uint16_t function = 63;
inline constexpr uint16_t arrowLeft = 123;
inline constexpr uint16_t arrowRight = 124;
inline constexpr uint16_t arrowDown = 125;
inline constexpr uint16_t arrowUp = 126;

struct KeyStroke {
    uint16_t keycode = 0;
    bool shift = false;
    bool operator==(const KeyStroke&) const = default;
};

// The key of one character (one extended grapheme cluster, UTF-8), or nothing when the US keyboard has
// none for it.
std::optional<KeyStroke> lookup(std::string_view character);

}  // namespace VirtualKeycode

}  // namespace kestrune
