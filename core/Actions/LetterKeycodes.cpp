/*
 * Finds a key code for a letter, either from the texts the keys give in the current layout or from
 * a small fixed table.
 */
#include "core/Actions/LetterKeycodes.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kestrune {

namespace {

// The text lower-cased, as full Unicode case mapping does it.
std::u32string lowered(const icu::UnicodeString& text) {
    // toLower changes the string in place, hence the copy.
    icu::UnicodeString lower(text);
    lower.toLower();
    std::u32string out;
    // moveIndex32 steps by code point, so a surrogate pair becomes one char32_t.
    for (int32_t i = 0; i < lower.length(); i = lower.moveIndex32(i, 1)) out += static_cast<char32_t>(lower.char32At(i));
    return out;
}

}  // namespace

std::optional<uint16_t> LetterKeycodes::usQwerty(char32_t letter) {
    switch (letter) {
    case U'a': return 0;
    case U'c': return 8;
    case U'v': return 9;
    case U'x': return 7;
    case U'z': return 6;
    default: return std::nullopt;
    }
}

// The whole text must match, so a key giving two characters does not count, and the lowest code
// wins. If entry 0 is "q" and entry 12 is "a", the letter U'A' gives 12.
std::optional<uint16_t> LetterKeycodes::search(char32_t letter, const std::vector<std::string>& keyTexts) {
    const std::u32string target = lowered(icu::UnicodeString(static_cast<UChar32>(letter)));
    const size_t count = std::min<size_t>(keyTexts.size(), 128);
    for (size_t code = 0; code < count; ++code) {
        const std::string& text = keyTexts[code];
        if (text.empty()) continue;
        if (lowered(icu::UnicodeString::fromUTF8(text)) == target) return static_cast<uint16_t>(code);
    }
    return std::nullopt;
}

}  // namespace kestrune
