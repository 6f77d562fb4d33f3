/*
 * Converts a global desktop position into the pixels of a video by shifting it to the display's
 * origin, scaling each axis on its own and clamping the result.
 */
#include "core/Media/Cursor/CursorGeometry.h"

namespace kestrune::CursorGeometry {

namespace {
double clampTo(double value, double limit) {
    if (!(value > 0)) return 0;  // NaN lands here too
    return value > limit ? limit : value;
}
}  // namespace

VideoPoint videoPoint(DesktopPoint global, DesktopRect display, PixelSize video) {
    // Negated comparisons also refuse NaN sizes, before the divisions below.
    if (!(display.width > 0) || !(display.height > 0) || !(video.width > 0) || !(video.height > 0)) {
        return VideoPoint{false, 0, 0};
    }
    const double localX = global.x - display.x;
    const double localY = global.y - display.y;
    const bool visible = localX >= 0 && localY >= 0 && localX <= display.width && localY <= display.height;
    // A pointer 960 into a display 1920 wide lands at 640 in a video 1280 wide.
    const double x = localX * (video.width / display.width);
    const double y = localY * (video.height / display.height);
    return VideoPoint{visible, clampTo(x, video.width), clampTo(y, video.height)};
}

}  // namespace kestrune::CursorGeometry
