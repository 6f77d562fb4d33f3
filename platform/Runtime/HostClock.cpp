/*
 * Turns one monotonic clock reading into fractional seconds.
 */
#include "platform/Runtime/HostClock.h"

#include <time.h>

namespace kestrune {

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 2 s and 500000000 ns give 2.5.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace kestrune
