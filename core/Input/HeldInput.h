#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// What the phone holds down on this computer: mouse buttons by button code (0 left, 1 right,
// 2 centre), ordinary keys and modifier keys by virtual key code, each in first-press order.
struct HeldInput {
    std::vector<int64_t> buttons;
    std::vector<int64_t> keys;
    std::vector<int64_t> modifiers;

    bool isEmpty() const { return buttons.empty() && keys.empty() && modifiers.empty(); }
    bool operator==(const HeldInput&) const = default;

    // {"buttons":[...],"keys":[...],"modifiers":[...]}, in that order.
    std::string toJson() const;
    // Reads that form; all three arrays of integers are required. Nothing on any error.
    static std::optional<HeldInput> fromJson(std::string_view text);
};

}  // namespace kestrune
