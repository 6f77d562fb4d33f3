#pragma once

#include <cstdint>

namespace kestrune {

// Turns wheel steps into X wheel-button clicks: buttons 4 (up) and 5 (down) for the vertical axis,
// 6 (left) and 7 (right) for the horizontal one. Positive stepsY scrolls up (button 4) and positive
// stepsX scrolls left (button 6): the scroll planner has already turned the phone's finger direction
// into the wheel's, as a Mac wheel event carries it.
//
// Line steps are one click each. Pixel steps carry over to clicks at kPixelsPerClick (what one wheel
// click scrolls in common toolkits: about 50 pixels in Chromium, Firefox and GTK text views), keeping
// the remainder per axis; a change of direction drops the remainder. At most kMaxClicksPerCall clicks per
// axis are posted per call (the phone may ask for a million steps); the excess is dropped, not carried.
class WheelClickPlanner {
public:
    static constexpr int32_t kPixelsPerClick = 50;
    static constexpr int32_t kMaxClicksPerCall = 100;

    struct Clicks {
        int32_t y = 0;  // > 0: button 4 clicks, < 0: button 5 clicks
        int32_t x = 0;  // > 0: button 6 clicks, < 0: button 7 clicks
        bool operator==(const Clicks&) const = default;
    };

    Clicks plan(int32_t stepsY, int32_t stepsX, bool pixels);

private:
    static int32_t axis(int32_t steps, bool pixels, int64_t& remainder);
    int64_t remainderY_ = 0;
    int64_t remainderX_ = 0;
};

}  // namespace kestrune
