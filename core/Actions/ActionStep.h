#pragma once

#include "core/Actions/KeyChord.h"
#include "core/Actions/SystemKey.h"

#include <string>
#include <variant>
#include <vector>

namespace kestrune {

// One way of doing an action; an action is tried step by step until one works.
namespace ActionSteps {

// Opens an application bundle with launch arguments.
struct OpenApp {
    std::string path;
    std::vector<std::string> args;
    bool operator==(const OpenApp&) const = default;
};

// Presses and releases a chord.
struct Chord {
    KeyChord chord;
    bool operator==(const Chord&) const = default;
};

// Presses and releases the key that types `letter` in the current layout, with the flags.
struct LetterChord {
    char32_t letter = 0;
    uint64_t flags = 0;
    bool operator==(const LetterChord&) const = default;
};

// Presses and releases a media or brightness key.
struct SystemKeyPress {
    SystemKey key = SystemKey::soundUp;
    bool operator==(const SystemKeyPress&) const = default;
};

// Locks the screen.
struct Lock {
    bool operator==(const Lock&) const = default;
};

}  // namespace ActionSteps

using ActionStep = std::variant<ActionSteps::OpenApp, ActionSteps::Chord, ActionSteps::LetterChord,
                                ActionSteps::SystemKeyPress, ActionSteps::Lock>;

// A readable rendering of steps for the log: "[openApp \"path\" args=[...], chord 126 0x840000, ...]".
std::string describeSteps(const std::vector<ActionStep>& steps);

}  // namespace kestrune
