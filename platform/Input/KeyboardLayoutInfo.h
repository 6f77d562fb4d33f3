#pragma once

#include <optional>
#include <string>

namespace kestrune {

// The keyboard layout in use, as the phone is told it.
struct KeyboardLayoutInfo {
    std::string id;                   // never empty
    std::string name;                 // the localised name
    std::optional<std::string> lang;  // its first language (ISO 639-1 where one exists)

    bool operator==(const KeyboardLayoutInfo&) const = default;
};

}  // namespace kestrune
