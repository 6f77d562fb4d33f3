#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// Finds the key that types a letter in the current keyboard layout, by Mac virtual key code.
struct LetterKeycodes {
    // The fallback of a US keyboard for the letters the actions use: a 0, c 8, v 9, x 7, z 6.
    static std::optional<uint16_t> usQwerty(char32_t letter);

    // The first key code, from 0 to 127, whose text (keyTexts[code], UTF-8; what the key types with no
    // modifier but the action's own in the current group) lower-cased is the letter lower-cased.
    // Nothing when no key gives it.
    static std::optional<uint16_t> search(char32_t letter, const std::vector<std::string>& keyTexts);
};

}  // namespace kestrune
