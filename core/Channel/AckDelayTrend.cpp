/*
 * Feeds each delay into the smoothed value and the base, which falls at once but rises in small
 * steps.
 */
#include "core/Channel/AckDelayTrend.h"

#include <algorithm>

namespace kestrune {

void AckDelayTrend::add(double netMs) {
    baseMs = baseMs ? std::min(netMs, *baseMs + baseCreepPerSample) : netMs;
    smoothedMs = smoothedMs ? *smoothedMs + (netMs - *smoothedMs) * alpha : netMs;
}

}  // namespace kestrune
