#pragma once

#include <cstdint>
#include <optional>

namespace kestrune {

// The video pipeline's figures over the last statistics window, as sent in `videoStats`.
// Every time is in milliseconds.
struct VideoStatsReport {
    int64_t winMs = 0;                // the statistics window
    int64_t frames = 0;               // frames whose write completed within the window
    std::optional<int64_t> encP50;    // median capture-to-channel latency
    std::optional<int64_t> encP95;    // 95th percentile capture-to-channel latency
    std::optional<int64_t> sentP50;   // median capture-to-written latency
    std::optional<int64_t> sentP95;   // 95th percentile capture-to-written latency
    int64_t dropped = 0;              // delta frames refused by the send gate since the channel began
    int64_t skipBusy = 0;             // pictures skipped for a busy link since the channel began
    std::optional<int64_t> kbps;      // the encoder's bitrate in force

    bool operator==(const VideoStatsReport&) const = default;
};

}  // namespace kestrune
