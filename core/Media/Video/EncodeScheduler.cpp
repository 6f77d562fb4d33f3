/*
 * Chooses what happens to each offered picture from the time of the last keyframe, a pending
 * keyframe request, the link state and whether the picture changed.
 */
#include "core/Media/Video/EncodeScheduler.h"

namespace kestrune {

EncodeScheduler::Decision EncodeScheduler::decide(double now, bool changed, bool linkBusy) {
    // Tested before the link state, so a busy link cannot hold a keyframe back. Choosing one
    // restarts the interval and uses up the request.
    if (keyRequested || !lastKeyAt || now - *lastKeyAt >= keyframeInterval) {
        lastKeyAt = now;
        keyRequested = false;
        return Decision::encode(true);
    }
    // Comes before the change test, so an unchanged picture on a busy link also reports skipBusy.
    if (linkBusy) return Decision::skipBusy();
    return changed ? Decision::encode(false) : Decision::skipUnchanged();
}

double EncodeScheduler::secondsUntilKeyframe(double now) const {
    if (keyRequested || !lastKeyAt) return 0;
    // With an interval of 2, a keyframe at 10.0 and now 11.5, this leaves 0.5.
    double remaining = keyframeInterval - (now - *lastKeyAt);
    return remaining >= 0 ? remaining : 0;
}

bool EncodeScheduler::isKeyframeDue(double now) const {
    return !lastKeyAt || keyRequested || now - *lastKeyAt >= keyframeInterval;
}

const char* toString(EncodeScheduler::Decision::Kind kind) {
    switch (kind) {
        case EncodeScheduler::Decision::Kind::encode: return "encode";
        case EncodeScheduler::Decision::Kind::skipUnchanged: return "skipUnchanged";
        case EncodeScheduler::Decision::Kind::skipBusy: return "skipBusy";
    }
    return "unknown";
}

}  // namespace kestrune
