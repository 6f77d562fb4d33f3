#include "platform/Video/EncodePaceMeter.h"

namespace kestrune {

void EncodePaceMeter::restart(double now) {
    openedAt_ = now;
    smoothed_ = 0;
    primed_ = false;
    overSince_.reset();
}

void EncodePaceMeter::record(double now, double encodeSeconds) {
    smoothed_ = primed_ ? smoothed_ + kWeight * (encodeSeconds - smoothed_) : encodeSeconds;
    // A pause in the pictures (a still screen) breaks an overload: it has to be sustained while encoding.
    const bool paused = primed_ && now - lastRecord_ > kMaxGapSeconds;
    primed_ = true;
    lastRecord_ = now;
    if (smoothed_ > budget_) {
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
