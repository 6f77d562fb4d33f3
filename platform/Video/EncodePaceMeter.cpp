/*
 * Keeps exponentially smoothed figures for encode time and load, and the moment the load went
 * above 1, which pace() turns into a duration.
 */
#include "platform/Video/EncodePaceMeter.h"

#include <algorithm>

namespace kestrune {

void EncodePaceMeter::restart(double now) {
    openedAt_ = now;
    smoothed_ = 0;
    smoothedLoad_ = 0;
    primed_ = false;
    overSince_.reset();
}

void EncodePaceMeter::record(double now, double encodeSeconds) {
    // restart() leaves lastRecord_ as it was, so the first picture after it is measured against
    // the nominal interval.
    const double gap = primed_ ? now - lastRecord_ : interval_;
    const double load = encodeSeconds / (share_ * std::max(interval_, gap));
    smoothed_ = primed_ ? smoothed_ + kWeight * (encodeSeconds - smoothed_) : encodeSeconds;
    smoothedLoad_ = primed_ ? smoothedLoad_ + kWeight * (load - smoothedLoad_) : load;
    // A pause in the pictures (a still screen) breaks an overload: it has to be sustained while encoding.
    const bool paused = primed_ && gap > kMaxGapSeconds;
    primed_ = true;
    lastRecord_ = now;
    if (smoothedLoad_ > 1) {
        // An overload already running keeps its start time, so its length grows until the load
        // recovers or a pause intervenes.
        if (!overSince_ || paused) overSince_ = now;
    } else {
        overSince_.reset();
    }
}

EncoderPace EncodePaceMeter::pace(double now) const {
    EncoderPace pace;
    pace.secondsSinceOpen = now - openedAt_;
    pace.overBudgetSeconds = overSince_ ? now - *overSince_ : 0;
    return pace;
}

}  // namespace kestrune
