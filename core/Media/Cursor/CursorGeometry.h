#pragma once

#include "platform/Video/CursorSource.h"

namespace kestrune {

// A rectangle in global desktop coordinates (points).
struct DesktopRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const DesktopRect&) const = default;
};

// A size in pixels.
struct PixelSize {
    double width = 0;
    double height = 0;
};

namespace CursorGeometry {

struct VideoPoint {
    bool visible = false;
    double x = 0;
    double y = 0;
    bool operator==(const VideoPoint&) const = default;
};

// Maps a desktop point into the pixels of a video of `video` size showing `display`. The point is visible
// when it lies on the display, its right and bottom edges included; x and y are clamped to 0..video size
// either way. An empty display or video gives (0, 0), not visible.
VideoPoint videoPoint(DesktopPoint global, DesktopRect display, PixelSize video);

}  // namespace CursorGeometry
}  // namespace kestrune
