#pragma once

#include <functional>

namespace kestrune {

// The host media clock: CLOCK_MONOTONIC in seconds. Pong times, video timing, frame and audio
// timestamps and the send gate all read it, so host and a peer on the same machine agree.
double monotonicSeconds();

// An injectable clock: components take one and default to monotonicSeconds.
using Clock = std::function<double()>;

}  // namespace kestrune
