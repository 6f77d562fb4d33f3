/*
 * Both axes run through the same arithmetic, each with its own remainder that lasts between calls,
 * so short pixel scrolls add up to whole clicks.
 */
#include "platform/linux/X11/WheelClickPlanner.h"

#include <algorithm>

namespace kestrune {

WheelClickPlanner::Clicks WheelClickPlanner::plan(int32_t stepsY, int32_t stepsX, bool pixels) {
    return Clicks{axis(stepsY, pixels, remainderY_), axis(stepsX, pixels, remainderX_)};
}

int32_t WheelClickPlanner::axis(int32_t steps, bool pixels, int64_t& remainder) {
    int64_t clicks = steps;
    if (pixels) {
        if ((remainder < 0 && steps > 0) || (remainder > 0 && steps < 0)) remainder = 0;
        // With 30 carried and 45 arriving, total is 75: one click, and 25 stays for the next call.
        const int64_t total = remainder + steps;
        clicks = total / kPixelsPerClick;  // truncates toward zero: the remainder keeps the sign
        remainder = total - clicks * kPixelsPerClick;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(clicks, -kMaxClicksPerCall, kMaxClicksPerCall));
}

}  // namespace kestrune
