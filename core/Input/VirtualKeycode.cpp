/*
 * Two tables indexed by ASCII value, built at compile time, hold the unshifted and the shifted
 * characters of the keyboard. lookup() takes a short path for a single ASCII byte and goes through
 * ICU case mapping for everything else. Both paths try the lower-cased character in the unshifted
 * table first, with Shift standing for upper case, and then fall back to the symbols and
 * whitespace keys.
 */
#include "core/Input/VirtualKeycode.h"

#include "core/Input/CharacterBreaks.h"

#include <array>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kestrune::VirtualKeycode {

namespace {

// Zero cannot mark an empty slot because it is the code of 'a'.
constexpr int16_t none = -1;

struct Tables {
    std::array<int16_t, 128> printable{};
    std::array<int16_t, 128> shifted{};
};

// Every slot is set to none before the pairs are filled in; a slot left at its zero default would
// read as the 'a' key.
constexpr Tables makeTables() {
    Tables t{};
    for (auto& v : t.printable) v = none;
    for (auto& v : t.shifted) v = none;
    // Character to code, as pairs, for the 47 characters typed without Shift.
    constexpr std::pair<char, int16_t> printable[] = {
        {'a', 0},  {'s', 1},  {'d', 2},  {'f', 3},  {'h', 4},  {'g', 5},  {'z', 6},  {'x', 7},
        {'c', 8},  {'v', 9},  {'b', 11}, {'q', 12}, {'w', 13}, {'e', 14}, {'r', 15}, {'y', 16},
        {'t', 17}, {'1', 18}, {'2', 19}, {'3', 20}, {'4', 21}, {'6', 22}, {'5', 23}, {'=', 24},
        {'9', 25}, {'7', 26}, {'-', 27}, {'8', 28}, {'0', 29}, {']', 30}, {'o', 31}, {'u', 32},
        {'[', 33}, {'i', 34}, {'p', 35}, {'l', 37}, {'j', 38}, {'\'', 39}, {'k', 40}, {';', 41},
        {'\\', 42}, {',', 43}, {'/', 44}, {'n', 45}, {'m', 46}, {'.', 47}, {'`', 50}};
    for (const auto& [c, code] : printable) t.printable[static_cast<unsigned char>(c)] = code;
    // The 21 symbols typed with Shift, to the code of the key that carries them.
    constexpr std::pair<char, int16_t> shifted[] = {
        {'!', 18}, {'@', 19}, {'#', 20}, {'$', 21}, {'%', 23}, {'^', 22}, {'&', 26},
        {'*', 28}, {'(', 25}, {')', 29}, {'_', 27}, {'+', 24}, {'{', 33}, {'}', 30},
        {'|', 42}, {':', 41}, {'"', 39}, {'~', 50}, {'<', 43}, {'>', 47}, {'?', 44}};
    for (const auto& [c, code] : shifted) t.shifted[static_cast<unsigned char>(c)] = code;
    return t;
}

constexpr Tables tables = makeTables();

// The first character of s (s itself when it has one or none).
icu::UnicodeString firstCharacter(const icu::UnicodeString& s) {
    if (s.length() <= 1) return s;
    int32_t firstEnd = s.length();
    bool seen = false;
    CharacterBreaks::forEach(s, [&](int32_t, int32_t end) {
        // The iteration runs over the whole string, so the flag keeps the end of the first
        // character from being overwritten by later ones.
        if (!seen) firstEnd = end;
        seen = true;
    });
    return icu::UnicodeString(s, 0, firstEnd);
}

// The ASCII character of a one-unit string, or 0.
unsigned char asciiOf(const icu::UnicodeString& s) {
    // Zero doubles as "not ASCII", so callers treat a NUL character as having no key.
    if (s.length() != 1) return 0;
    const char16_t c = s.charAt(0);
    return c < 128 ? static_cast<unsigned char>(c) : 0;
}

// An upper-case character: upper-casing leaves it as it is and lower-casing changes it.
bool isUppercase(const icu::UnicodeString& c) {
    icu::UnicodeString upper(c);
    icu::UnicodeString lower(c);
    upper.toUpper(icu::Locale::getRoot());
    lower.toLower(icu::Locale::getRoot());
    // The second test excludes characters without case: upper-casing leaves '1' alone, but so does
    // lower-casing.
    return upper == c && lower != c;
}

// c must be below 128, since it indexes the table directly. Upper-case letters have no entry of
// their own and have to be lowered by the caller.
std::optional<KeyStroke> asciiLookup(unsigned char c, bool uppercase) {
    if (tables.printable[c] != none) return KeyStroke{static_cast<uint16_t>(tables.printable[c]), uppercase};
    return std::nullopt;
}

// Takes the character as typed, not lowered. Shifted symbols always carry Shift, while space, line
// breaks and tab never do; carriage return and line feed share one key.
std::optional<KeyStroke> symbolLookup(unsigned char c) {
    if (tables.shifted[c] != none) return KeyStroke{static_cast<uint16_t>(tables.shifted[c]), true};
    if (c == ' ') return KeyStroke{space, false};
    if (c == '\n' || c == '\r') return KeyStroke{returnKey, false};
    if (c == '\t') return KeyStroke{tab, false};
    return std::nullopt;
}

}  // namespace

std::optional<KeyStroke> lookup(std::string_view character) {
    // One ASCII byte: its own grapheme cluster, with ASCII case mapping.
    if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 128) {
        const auto c = static_cast<unsigned char>(character[0]);
        const bool upper = c >= 'A' && c <= 'Z';
        const unsigned char lower = upper ? static_cast<unsigned char>(c - 'A' + 'a') : c;
        // 'A' is lowered to 'a' and gives code 0 with Shift. '!' has no unshifted entry, so it
        // falls through to the symbols and gives code 18 with Shift.
        if (auto key = asciiLookup(lower, upper)) return key;
        return symbolLookup(c);
    }
    const icu::UnicodeString c = icu::UnicodeString::fromUTF8(
        icu::StringPiece(character.data(), static_cast<int32_t>(character.size())));
    if (c.isEmpty()) return std::nullopt;
    icu::UnicodeString lowered(c);
    lowered.toLower(icu::Locale::getRoot());
    // Lower-casing can turn a character into another one or lengthen it, so only the first
    // resulting character is considered. The Kelvin sign U+212A lowers to 'k' and counts as upper
    // case, which gives code 40 with Shift.
    const icu::UnicodeString first = lowered.isEmpty() ? c : firstCharacter(lowered);
    if (unsigned char ascii = asciiOf(first)) {
        if (auto key = asciiLookup(ascii, isUppercase(c))) return key;
    }
    if (unsigned char ascii = asciiOf(c)) return symbolLookup(ascii);
    return std::nullopt;
}

}  // namespace kestrune::VirtualKeycode
