#pragma once

#include "core/Actions/KeyChord.h"

#include <array>
#include <cstdint>

namespace kestrune {

// The hot-key ids the action planner consults, each with the chord it posts unless the user's table says
// otherwise.
enum class SymbolicHotKey : int64_t {
    screenshotArea = 30,
    missionControl = 32,
    applicationWindows = 33,
    showDesktop = 36,
    spotlight = 64,
    spaceLeft = 79,
    spaceRight = 81,
    screenshotOptions = 184,
};

// The default chord of a hot key.
constexpr KeyChord defaultChord(SymbolicHotKey key) {
    switch (key) {
    case SymbolicHotKey::screenshotArea: return {21, 0x120000};
    case SymbolicHotKey::missionControl: return {126, 0x840000};
    case SymbolicHotKey::applicationWindows: return {125, 0x840000};
    case SymbolicHotKey::showDesktop: return {103, 0x800000};
    case SymbolicHotKey::spotlight: return {49, 0x100000};
    case SymbolicHotKey::spaceLeft: return {123, 0x840000};
    case SymbolicHotKey::spaceRight: return {124, 0x840000};
    case SymbolicHotKey::screenshotOptions: return {23, 0x120000};
    }
    return {};
}

}  // namespace kestrune
