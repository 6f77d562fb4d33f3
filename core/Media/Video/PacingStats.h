#pragma once

#include "core/Media/Video/EncodeScheduler.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune {

// Counts the scheduler's decisions over a window and yields one summary line per period.
// Plain value, owned and used by one serial queue.
struct PacingStats {
    std::int64_t encoded = 0;  // keyframes included
    std::int64_t keyframes = 0;
    std::int64_t skippedUnchanged = 0;
    std::int64_t skippedBusy = 0;
    std::optional<double> windowStart;

    void record(const EncodeScheduler::Decision& decision, double now);
    // Once period seconds have passed since the window began: the summary line, and a fresh window.
    std::optional<std::string> flush(double now, double period);

    friend bool operator==(const PacingStats&, const PacingStats&) = default;
};

}  // namespace kestrune
