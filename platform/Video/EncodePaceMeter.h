#pragma once

#include "platform/Video/EncoderThreadingPlan.h"

#include <optional>

namespace kestrune {

// How an encoder keeps up with the pictures it is given, from the time each of its encodes took: a smoothed
// encode time per picture, and since when the encodes have stayed over the budget. A picture's budget is a
// share of the time since the previous picture, and never less than that share of the frame interval: a
// screen that changes ten times a second in a 60 fps stream leaves each encode a tenth of a second, and an
// encoder that takes 20 ms for each keeps up. One fast picture does not end an overload and one slow
// picture (a keyframe) does not start one: the smoothed load has to cross the budget. Times are seconds on
// one monotonic clock.
class EncodePaceMeter {
public:
    EncodePaceMeter(double frameIntervalSeconds, double budgetShare)
        : interval_(frameIntervalSeconds), share_(budgetShare) {}

    // A fresh encoder opened at `now`: what the previous one measured no longer counts.
    void restart(double now);
    void record(double now, double encodeSeconds);
    EncoderPace pace(double now) const;
    double smoothedSeconds() const { return smoothed_; }

private:
    static constexpr double kWeight = 0.1;  // of the newest picture in the smoothed time
    static constexpr double kMaxGapSeconds = 0.5;

    double interval_;
    double share_;
    double openedAt_ = 0;
    double smoothed_ = 0;
    double smoothedLoad_ = 0;  // encode time over its budget
    double lastRecord_ = 0;
    bool primed_ = false;
    std::optional<double> overSince_;
};

}  // namespace kestrune
