/*
 * Tallies the scheduler's decisions; the first record opens the window, and a flush late enough
 * formats the counts and resets them together with the window start.
 */
#include "core/Media/Video/PacingStats.h"

#include <cstdio>

namespace kestrune {

void PacingStats::record(const EncodeScheduler::Decision& decision, double now) {
    if (!windowStart) windowStart = now;
    switch (decision.kind()) {
        case EncodeScheduler::Decision::Kind::skipUnchanged: ++skippedUnchanged; break;
        case EncodeScheduler::Decision::Kind::skipBusy: ++skippedBusy; break;
        case EncodeScheduler::Decision::Kind::encode:
            ++encoded;
            if (decision.isKeyframe()) ++keyframes;
            break;
    }
}

std::optional<std::string> PacingStats::flush(double now, double period) {
    // No recorded decision means no window and no line. With period 10 and a window begun at 100,
    // a flush at 109 returns nothing, one at 110 the line.
    if (!windowStart || now - *windowStart < period) return std::nullopt;
    char line[160];
    int n = std::snprintf(line, sizeof line, "pacing %.0fs: encoded=%lld (idr=%lld) skipUnchanged=%lld skipBusy=%lld",
                          now - *windowStart, static_cast<long long>(encoded), static_cast<long long>(keyframes),
                          static_cast<long long>(skippedUnchanged), static_cast<long long>(skippedBusy));
    *this = PacingStats();
    if (n < 0) return std::string();
    // snprintf returns the length the full text needs, so a longer line is cut to 159 characters.
    return std::string(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
}

}  // namespace kestrune
