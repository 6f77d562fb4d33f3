/*
 * Turns display listings into rectangles and fits pointer positions into them. Relative moves use
 * activeDisplays and then clamp, while absolute positions use bounds and then point; both rely on
 * clampInto to stay inside the far edges.
 */
#include "core/Input/DisplayClamp.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

DisplayRect rectOf(const DisplayDescription& d) {
    return DisplayRect{double(d.x), double(d.y), double(d.width), double(d.height)};
}

double normalized(double v) {
    // Clamping cannot order a NaN, so this test comes first; infinities also land in the middle,
    // not at an edge.
    if (!std::isfinite(v)) return 0.5;
    return std::clamp(v, 0.0, 1.0);
}

}  // namespace

namespace DisplayClamp {

DisplayRect mainBounds(const std::vector<DisplayDescription>& displays) {
    if (const auto* main = findDisplay(displays, 1)) return rectOf(*main);
    return displays.empty() ? DisplayRect{} : rectOf(displays.front());
}

std::vector<DisplayRect> activeDisplays(const std::vector<DisplayDescription>& displays) {
    std::vector<DisplayRect> rects;
    rects.reserve(displays.size());
    for (const auto& d : displays) {
        DisplayRect rect = rectOf(d);
        if (!rect.isEmpty()) rects.push_back(rect);
    }
    if (rects.empty()) {
        DisplayRect main = mainBounds(displays);
        if (!main.isEmpty()) rects.push_back(main);
    }
    return rects;
}

DisplayRect bounds(int64_t displayId, const std::vector<DisplayDescription>& displays) {
    if (displayId >= 1 && displayId <= 4294967295LL) {
        if (const auto* d = findDisplay(displays, displayId)) {
            DisplayRect rect = rectOf(*d);
            if (!rect.isEmpty()) return rect;
        }
    }
    return mainBounds(displays);
}

DesktopPoint clampInto(DesktopPoint p, const DisplayRect& rect) {
    // The far edge is outside the rectangle, so the limit is one point less: with x from 0 and
    // width 1920, 2000 becomes 1919.
    p.x = std::min(std::max(p.x, rect.minX()), rect.maxX() - 1);
    p.y = std::min(std::max(p.y, rect.minY()), rect.maxY() - 1);
    return p;
}

DesktopPoint clamp(DesktopPoint p, const std::vector<DisplayRect>& displays) {
    if (displays.empty()) return p;
    for (const auto& rect : displays)
        if (rect.contains(p)) return p;
    DesktopPoint best = p;
    double bestDistance = 0;
    bool found = false;
    for (const auto& rect : displays) {
        DesktopPoint candidate = clampInto(p, rect);
        const double dx = candidate.x - p.x;
        const double dy = candidate.y - p.y;
        // Squared distances order the same as real ones. With displays 1920x1080 at (0,0) and
        // 1280x800 at (1920,0), the point (2000,900) is 81 from the first and 101 from the second:
        // 6561 beats 10201, giving (1919,900).
        const double distance = dx * dx + dy * dy;
        if (!found || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
            found = true;
        }
    }
    return best;
}

DesktopPoint point(double normalizedX, double normalizedY, const DisplayRect& rect) {
    // A position of 1.0 lands on the excluded edge, 1920 for a width of 1920, and the final clamp
    // brings it back to 1919.
    DesktopPoint p{rect.minX() + rect.width * normalized(normalizedX),
                   rect.minY() + rect.height * normalized(normalizedY)};
    return clampInto(p, rect);
}

}  // namespace DisplayClamp

}  // namespace kestrune
