#pragma once

#include <optional>
#include <vector>

namespace kestrune {

// How long to wait between screenshots while polling: the requested rate while the screen changes,
// slower tiers once it has been idle for a while. Plain value, used on the streamer's queue.
struct PollCadence {
    struct Tier {
        double after;  // seconds of idle time from which the tier applies
        int fps;
        friend bool operator==(const Tier&, const Tier&) = default;
    };

    // 10 fps after 1 s of idle screen, 4 fps after 10 s.
    static const std::vector<Tier>& defaultTiers();

    int targetFps;
    std::vector<Tier> tiers;  // sorted by after, ascending (stable)
    std::optional<double> lastChangeAt;

    // targetFps below 1 becomes 1; each tier is capped at the target rate.
    explicit PollCadence(int targetFps = 30, std::vector<Tier> tiers = defaultTiers());

    // Seconds until the next poll.
    double next(double now, bool changed);

    friend bool operator==(const PollCadence&, const PollCadence&) = default;
};

}  // namespace kestrune
