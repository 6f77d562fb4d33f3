#pragma once

#include "platform/Video/EncoderThreadingPlan.h"

#include <optional>

namespace kestrune {

// How an encoder keeps up with its frame rate, from the time each of its encodes took: a smoothed encode
// time per picture, and since when it has stayed over the budget (a share of the frame interval). One
// fast picture does not end an overload and one slow picture (a keyframe) does not start one: the
// smoothed time has to cross the budget. Times are seconds on one monotonic clock.
class EncodePaceMeter {
public:
    explicit EncodePaceMeter(double budgetSeconds) : budget_(budgetSeconds) {}

    // A fresh encoder opened at `now`: what the previous one measured no longer counts.
    void restart(double now);
    void record(double now, double encodeSeconds);
    EncoderPace pace(double now) const;
    double smoothedSeconds() const { return smoothed_; }

private:
    static constexpr double kWeight = 0.1;  // of the newest picture in the smoothed time
    static constexpr double kMaxGapSeconds = 0.5;

    double budget_;
    double openedAt_ = 0;
    double smoothed_ = 0;
    double lastRecord_ = 0;
    bool primed_ = false;
    std::optional<double> overSince_;
};

}  // namespace kestrune
