#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kestrune {

// One step of typing text: a key of the US keyboard (with or without Shift), or a chunk of text that has
// no key of its own.
namespace typing {
struct Key {
    uint16_t keycode = 0;
    bool shift = false;
    bool operator==(const Key&) const = default;
};
struct Unicode {
    std::string text;  // UTF-8
    bool operator==(const Unicode&) const = default;
};
}  // namespace typing

using TypeStep = std::variant<typing::Key, typing::Unicode>;

}  // namespace kestrune
