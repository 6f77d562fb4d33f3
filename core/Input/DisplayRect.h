#pragma once

#include "platform/Input/InputEventPosting.h"

namespace kestrune {

// A display's rectangle in the global desktop space, in points (origin top left, y growing downwards).
struct DisplayRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    // The right and bottom edges are outside.
    bool contains(DesktopPoint p) const {
        return !isEmpty() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }
    bool operator==(const DisplayRect&) const = default;
};

}  // namespace kestrune
