/*
 * Collects capture-to-channel and capture-to-written latencies in two rolling series and condenses
 * them into a report. The recording calls and report share one lock, which also guards the scratch
 * buffer used for the percentiles.
 */
#include "core/Channel/VideoPipelineStats.h"

#include "platform/Runtime/HostClock.h"

#include <cmath>

namespace kestrune {

namespace {

// Rounds half away from zero, kept inside the range of the report's integers.
std::int64_t roundedMs(double value) {
    // Just below the largest 64-bit integer, about 9.22e18. Converting a NaN or an out-of-range
    // double to an integer is undefined, so both are dealt with before the cast.
    constexpr double top = 9.0e18;
    if (std::isnan(value)) return 0;
    if (value > top) return static_cast<std::int64_t>(top);
    if (value < -top) return -static_cast<std::int64_t>(top);
    return static_cast<std::int64_t>(std::round(value));
}

}  // namespace

VideoPipelineStats::VideoPipelineStats(double windowMs, ClockMs clockMs)
    : windowMs_(windowMs),
      clockMs_(clockMs ? std::move(clockMs) : ClockMs([] { return monotonicSeconds() * 1000.0; })),
      encoded_(windowMs, maxSamples),
      sent_(windowMs, maxSamples) {
    scratch_.reserve(static_cast<std::size_t>(maxSamples));
}

void VideoPipelineStats::recordEncoded(std::uint64_t captureMs) {
    const double now = clockMs_();
    std::lock_guard guard(lock_);
    // captureMs must come from the same clock as now. Subtracting as doubles makes a capture time
    // slightly ahead of now a small negative latency instead of an unsigned wrap.
    encoded_.add(now - static_cast<double>(captureMs), now);
}

void VideoPipelineStats::recordSent(std::uint64_t captureMs) {
    const double now = clockMs_();
    std::lock_guard guard(lock_);
    sent_.add(now - static_cast<double>(captureMs), now);
}

void VideoPipelineStats::recordSkipBusy() {
    std::lock_guard guard(lock_);
    ++skipBusy_;
}

void VideoPipelineStats::setKbps(std::int64_t kbps) {
    std::lock_guard guard(lock_);
    kbps_ = kbps;
}

VideoStatsReport VideoPipelineStats::report(std::int64_t dropped) {
    const double now = clockMs_();
    std::lock_guard guard(lock_);
    VideoStatsReport report;
    report.winMs = static_cast<std::int64_t>(windowMs_);
    report.frames = sent_.count(now);
    report.dropped = dropped;
    report.skipBusy = skipBusy_;
    // Without a live sent sample the percentiles and the bitrate stay unset, even if frames were
    // encoded; the dropped and skip counts are still filled in.
    if (report.frames > 0) {
        auto figure = [&](const RollingPercentiles& series, double p) -> std::optional<std::int64_t> {
            auto value = series.percentile(p, now, scratch_);
            if (!value) return std::nullopt;
            return roundedMs(*value);
        };
        report.encP50 = figure(encoded_, 0.5);
        report.encP95 = figure(encoded_, 0.95);
        report.sentP50 = figure(sent_, 0.5);
        report.sentP95 = figure(sent_, 0.95);
        report.kbps = kbps_;
    }
    return report;
}

}  // namespace kestrune
