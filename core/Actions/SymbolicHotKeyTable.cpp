/*
 * Reads the user's shortcut table from stored JSON. current fetches the setting, parse goes
 * through its entries, and chordFrom extracts each chord. Bad data is dropped at the smallest
 * level that works: a bad id loses its entry, while a bad chord loses only the chord and keeps the
 * enabled state.
 */
#include "core/Actions/SymbolicHotKeyTable.h"

#include "platform/Storage/SettingsStore.h"

#include <charconv>
#include <cmath>

namespace kestrune {

namespace {

// An optional sign and one or more ASCII digits within the signed 64-bit range.
std::optional<int64_t> decimalId(std::string_view key) {
    // The sign is taken off first because from_chars accepts no plus. "+79" and "079" both give
    // 79, while "+-5" fails the digit check.
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parsed with its sign, so that the lowest value fits.
    std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Too many digits show up here as a range error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A JSON number as a signed 64-bit integer (fractions cut off), or nothing when it does not fit.
std::optional<int64_t> integerOf(const nlohmann::json& number) {
    // is_number_integer also holds for unsigned values, so those above INT64_MAX must be caught
    // before the conversion.
    if (number.is_number_integer()) {
        if (number.is_number_unsigned() && number.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            return std::nullopt;
        return number.get<int64_t>();
    }
    const double value = number.get<double>();
    // The upper bound is 2^63, the first double that no longer fits, while -2^63 itself still
    // does. The check must precede the cast, which is undefined for values out of range.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<int64_t>(value);
}

// Numbers and booleans both read as numbers, as the stored form has them.
bool isNumber(const nlohmann::json& value) { return value.is_number() || value.is_boolean(); }

// Call only after isNumber: get<double> throws on a string or an object.
bool truthOf(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    return value.get<double>() != 0;
}

}  // namespace

SymbolicHotKeyTable SymbolicHotKeyTable::current(const SettingsStore* settings) {
    if (!settings) return {};
    const auto stored = settings->value(settingsKey);
    return stored ? parse(*stored) : SymbolicHotKeyTable{};
}

SymbolicHotKeyTable SymbolicHotKeyTable::parse(const nlohmann::json& stored) {
    SymbolicHotKeyTable table;
    if (!stored.is_object()) return table;
    for (const auto& [key, value] : stored.items()) {
        const auto id = decimalId(key);
        if (!id || !value.is_object()) continue;
        Entry entry;
        const auto enabled = value.find("enabled");
        // Only a number or boolean can switch a key off: 0 and false do, while a missing value or
        // the text "no" leaves it on.
        entry.enabled = enabled == value.end() || !isNumber(*enabled) || truthOf(*enabled);
        const auto chord = value.find("value");
        entry.chord = chordFrom(chord == value.end() ? nullptr : &*chord);
        // If two keys read as the same id, the later one in iteration order replaces the earlier.
        table.entries[*id] = entry;
    }
    return table;
}

// Takes the key code from index 1 and the flags from index 2: [0, 123, 8650752] gives {123,
// 0x840000}.
std::optional<KeyChord> SymbolicHotKeyTable::chordFrom(const nlohmann::json* value) {
    if (!value || !value->is_object()) return std::nullopt;
    const auto parameters = value->find("parameters");
    if (parameters == value->end() || !parameters->is_array() || parameters->size() < 3) return std::nullopt;
    // Every element must be a number or boolean, including the unused first one and those past the
    // third.
    for (const auto& element : *parameters) {
        if (!isNumber(element)) return std::nullopt;
    }
    auto numberAt = [&](size_t index) -> std::optional<int64_t> {
        const auto& element = (*parameters)[index];
        if (element.is_boolean()) return element.get<bool>() ? 1 : 0;
        return integerOf(element);
    };
    const auto keycode = numberAt(1);
    const auto flags = numberAt(2);
    // Only 0 to 127 are accepted, the same range of codes that LetterKeycodes::search covers. The
    // check also makes the narrowing to uint16_t lossless.
    if (!keycode || *keycode < 0 || *keycode > 127) return std::nullopt;
    if (!flags || *flags < 0) return std::nullopt;
    return KeyChord{static_cast<uint16_t>(*keycode), static_cast<uint64_t>(*flags)};
}

}  // namespace kestrune
