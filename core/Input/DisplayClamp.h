#pragma once

#include "core/Input/DisplayRect.h"
#include "platform/Input/InputEventPosting.h"
#include "platform/Video/DisplayListing.h"

#include <cstdint>
#include <vector>

namespace kestrune {

// Where a pointer position may lie on the desktop's displays. Pure: the display rectangles come in as
// arguments (a listing of the desktop's displays, or rectangles).
namespace DisplayClamp {

// The main display of a listing: id 1, or the first; an empty rectangle when there is none.
DisplayRect mainBounds(const std::vector<DisplayDescription>& displays);
// The rectangles to keep the pointer on: the listed displays that are not empty; when none is, only
// the main display's bounds (none at all when that is empty too).
std::vector<DisplayRect> activeDisplays(const std::vector<DisplayDescription>& displays);
// The bounds of the display with this id when the id is in 1...4294967295 and the bounds are not empty,
// otherwise the main display's bounds.
DisplayRect bounds(int64_t displayId, const std::vector<DisplayDescription>& displays);

// The point clamped into one rectangle: x in minX...maxX-1, y in minY...maxY-1.
DesktopPoint clampInto(DesktopPoint p, const DisplayRect& rect);
// The point kept on the displays: unchanged when no display is given or one contains it, otherwise the
// nearest point clamped into a display (the earlier display on a tie).
DesktopPoint clamp(DesktopPoint p, const std::vector<DisplayRect>& displays);
// A normalised position (0...1 on each axis; a non-finite coordinate is the middle) mapped onto the
// rectangle and clamped into it.
DesktopPoint point(double normalizedX, double normalizedY, const DisplayRect& rect);

}  // namespace DisplayClamp

}  // namespace kestrune
