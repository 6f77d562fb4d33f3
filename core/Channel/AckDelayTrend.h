#pragma once

#include <optional>

namespace kestrune {

// Watches the delays of acknowledged frames for a growing queue: a slowly rising minimum (the base)
// against an exponentially smoothed delay. Plain value.
struct AckDelayTrend {
    double slackMs;
    std::optional<double> baseMs;
    std::optional<double> smoothedMs;
    double alpha;
    double baseCreepPerSample;

    AckDelayTrend(double slackMs, double alpha, double baseCreepPerSample)
        : slackMs(slackMs), alpha(alpha), baseCreepPerSample(baseCreepPerSample) {}

    void add(double netMs);
    bool isCongested() const { return baseMs && smoothedMs && *smoothedMs > *baseMs + slackMs; }
    void reset() {
        baseMs.reset();
        smoothedMs.reset();
    }

    friend bool operator==(const AckDelayTrend&, const AckDelayTrend&) = default;
};

}  // namespace kestrune
