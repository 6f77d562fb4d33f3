#pragma once

#include "core/Actions/KeyChord.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>

namespace kestrune {

class SettingsStore;

// The user's keyboard shortcuts of the desktop actions, by hot-key id: whether each is switched on and the
// chord it was changed to. Kept in the settings under "symbolicHotKeys" as an object whose keys are the ids
// in decimal and whose values are {"enabled": number or boolean, "value": {"parameters": [_, key, flags]}}.
// A missing or malformed setting, or a malformed entry, leaves the defaults in place.
struct SymbolicHotKeyTable {
    struct Entry {
        bool enabled = true;
        std::optional<KeyChord> chord;
        bool operator==(const Entry&) const = default;
    };

    std::map<int64_t, Entry> entries;
    bool operator==(const SymbolicHotKeyTable&) const = default;

    static inline constexpr const char* settingsKey = "symbolicHotKeys";

    static SymbolicHotKeyTable empty() { return {}; }
    // The table in the settings now; empty when there is none. Never fails.
    static SymbolicHotKeyTable current(const SettingsStore* settings);
    // The table of a stored value; anything but an object gives the empty table.
    static SymbolicHotKeyTable parse(const nlohmann::json& stored);
    // The chord of an entry's "value", or nothing.
    static std::optional<KeyChord> chordFrom(const nlohmann::json* value);
};

}  // namespace kestrune
