#pragma once

#include "platform/Input/ScrollUnit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// Posts pointer, key and text input on the desktop.
class InputInjecting {
public:
    virtual ~InputInjecting() = default;
    // Whether the process may post input events.
    virtual bool isTrusted() const = 0;
    virtual void moveCursor(double dx, double dy) = 0;
    virtual void moveCursorToNormalized(double x, double y, int64_t display) = 0;
    virtual void click(const std::string& button, int64_t count) = 0;
    virtual void drag(const std::string& button, bool down) = 0;
    virtual void scroll(double dx, double dy, ScrollUnit unit, std::optional<ScrollPhase> phase) = 0;
    virtual void key(int64_t keycode, bool down, const std::vector<std::string>& mods) = 0;
    virtual void type(const std::string& text) = 0;
};

}  // namespace kestrune
