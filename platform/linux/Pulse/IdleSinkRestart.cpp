#include "platform/linux/Pulse/IdleSinkRestart.h"

namespace kestrune {

namespace {

// Rendered ahead by more than its latency and this: the monitor would be quiet for longer than the
// first packet may take.
constexpr uint64_t kSlackUsec = 50'000;

}  // namespace

bool idleSinkNeedsRestart(const SinkPace& pace) {
    return pace.idle && pace.aheadUsec > pace.configuredUsec + kSlackUsec;
}

}  // namespace kestrune
