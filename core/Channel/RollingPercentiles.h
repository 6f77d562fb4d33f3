#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// A time-windowed store of latency samples with nearest-rank percentiles. A sample taken at t is live
// at now while now - t <= window. At most maxSamples are kept, the newest ones. The samples live in a
// ring allocated once, so adding never allocates.
class RollingPercentiles {
public:
    struct Sample {
        double t;  // ms
        double v;  // ms
        friend bool operator==(const Sample&, const Sample&) = default;
    };

    // maxSamples below 1 becomes 1.
    RollingPercentiles(double window, std::int64_t maxSamples);

    double window() const { return window_; }
    std::int64_t maxSamples() const { return static_cast<std::int64_t>(ring_.size()); }

    // Drops the samples no longer live at t, then appends (t, v), keeping at most maxSamples.
    void add(double v, double t);
    // Drops the samples no longer live at now.
    void prune(double now);
    std::int64_t count(double now) const;
    // The nearest-rank percentile p (0...1) of the values live at now; nothing when none is live.
    // scratch is working memory, so that callers can reuse one buffer.
    std::optional<double> percentile(double p, double now, std::vector<double>& scratch) const;
    std::optional<double> percentile(double p, double now) const;

    // The kept samples, oldest first.
    std::vector<Sample> samples() const;

    // Nearest rank of an ascending list: rank = ceil(n * p) with p clamped to 0...1 (NaN counts as 0).
    static std::optional<double> nearestRank(std::span<const double> ascending, double p);

    friend bool operator==(const RollingPercentiles& a, const RollingPercentiles& b);

private:
    bool isLive(const Sample& s, double now) const { return now - s.t <= window_; }
    const Sample& at(std::size_t i) const { return ring_[(head_ + i) % ring_.size()]; }

    double window_;
    std::vector<Sample> ring_;  // capacity = maxSamples
    std::size_t head_ = 0;      // oldest sample
    std::size_t size_ = 0;
};

}  // namespace kestrune
