#pragma once

#include "core/Channel/RollingPercentiles.h"
#include "core/Protocol/VideoStatsReport.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrune {

// The video pipeline's figures for one channel: capture-to-channel and capture-to-written latencies
// over a rolling window, busy skips and the bitrate in force. Thread-safe: the encoder's output
// thread, the write completions, the streamer's queue and the statistics timer all call in; the clock
// is read outside the lock.
class VideoPipelineStats {
public:
    using ClockMs = std::function<double()>;
    static constexpr std::int64_t maxSamples = 1024;

    // clockMs defaults to the host media clock in milliseconds.
    explicit VideoPipelineStats(double windowMs = 2000, ClockMs clockMs = {});

    double windowMs() const { return windowMs_; }

    // captureMs is the frame's capture timestamp (the video frame's timestamp).
    void recordEncoded(std::uint64_t captureMs);
    void recordSent(std::uint64_t captureMs);
    void recordSkipBusy();
    void setKbps(std::int64_t kbps);

    // dropped is the send gate's count of refused frames.
    VideoStatsReport report(std::int64_t dropped);

private:
    const double windowMs_;
    const ClockMs clockMs_;

    std::mutex lock_;
    RollingPercentiles encoded_;
    RollingPercentiles sent_;
    std::int64_t skipBusy_ = 0;
    std::optional<std::int64_t> kbps_;
    std::vector<double> scratch_;  // reused by report()
};

}  // namespace kestrune
