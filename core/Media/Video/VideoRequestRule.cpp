#include "core/Media/Video/VideoRequestRule.h"

#include <algorithm>
#include <cmath>

namespace kestrune::VideoRequestRule {

namespace {

using Config = ScreenStreamer::Config;

// One side after the size has been scaled into the largest picture: at least the smallest side, even.
int64_t finishedSide(int64_t side) {
    side = std::max(side, ScreenStreamer::minSide);
    return side - side % 2;
}

}  // namespace

Outcome apply(const Config& requested) {
    if (requested.w <= 0 || requested.h <= 0) {
        return Outcome{std::nullopt, "video size " + std::to_string(requested.w) + "x" + std::to_string(requested.h) +
                                         " is not a positive size"};
    }
    Config config = requested;
    const int64_t larger = std::max(config.w, config.h);
    if (larger > ScreenStreamer::maxSide) {
        // Scaled in floating point: the sides may be far beyond what an integer product could hold.
        const double factor = static_cast<double>(ScreenStreamer::maxSide) / static_cast<double>(larger);
        config.w = config.w == larger ? ScreenStreamer::maxSide
                                      : static_cast<int64_t>(std::floor(static_cast<double>(config.w) * factor));
        config.h = config.h == larger ? ScreenStreamer::maxSide
                                      : static_cast<int64_t>(std::floor(static_cast<double>(config.h) * factor));
    }
    config.w = finishedSide(config.w);
    config.h = finishedSide(config.h);
    config.fps = std::clamp(config.fps, ScreenStreamer::minFps, ScreenStreamer::maxFps);
    config.bitrateKbps = std::clamp(config.bitrateKbps, ScreenStreamer::minKbps, ScreenStreamer::maxKbps);
    return Outcome{config, {}};
}

}  // namespace kestrune::VideoRequestRule
