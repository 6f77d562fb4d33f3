/*
 * Turns idle time into a polling interval, relying on the constructor having capped and sorted the
 * tiers.
 */
#include "core/Media/Video/PollCadence.h"

#include <algorithm>

namespace kestrune {

const std::vector<PollCadence::Tier>& PollCadence::defaultTiers() {
    static const std::vector<Tier> tiers{{1.0, 10}, {10.0, 4}};
    return tiers;
}

PollCadence::PollCadence(int targetFps_, std::vector<Tier> tiers_)
    : targetFps(targetFps_ < 1 ? 1 : targetFps_), tiers(std::move(tiers_)) {
    for (auto& tier : tiers) tier.fps = std::min(tier.fps, targetFps);
    std::stable_sort(tiers.begin(), tiers.end(), [](const Tier& a, const Tier& b) { return a.after < b.after; });
}

// The first call counts as a change. With the defaults, 0.5 s idle gives 1/30 s, 3 s gives 0.1 s
// and 12 s gives 0.25 s.
double PollCadence::next(double now, bool changed) {
    if (changed || !lastChangeAt) lastChangeAt = now;
    double idle = now - *lastChangeAt;
    int rate = targetFps;
    // Searched from the longest threshold down, so the first match wins.
    for (auto it = tiers.rbegin(); it != tiers.rend(); ++it) {
        if (it->after <= idle) {
            rate = it->fps;
            break;
        }
    }
    return 1.0 / rate;
}

}  // namespace kestrune
