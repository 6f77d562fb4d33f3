#pragma once

namespace kestrune {

// A point in global desktop coordinates (points; origin at the top left of the desktop, y downwards; on
// X11 one point is one root-window pixel).
struct DesktopPoint {
    double x = 0;
    double y = 0;
    bool operator==(const DesktopPoint&) const = default;
};

}  // namespace kestrune
