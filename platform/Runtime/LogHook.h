#pragma once

#include <functional>
#include <string_view>

namespace kestrune {

// One line of plain text per event, without levels. Every component has an optional hook;
// an empty hook drops the line.
using LogHook = std::function<void(std::string_view)>;

inline void emitLog(const LogHook& hook, std::string_view line) {
    if (hook) hook(line);
}

}  // namespace kestrune
