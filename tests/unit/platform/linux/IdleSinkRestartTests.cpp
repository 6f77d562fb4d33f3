// When a new monitor recording restarts the sink it reads: only an idle sink rendered further ahead
// than its latency allows, never one that plays.
#include "platform/linux/Pulse/IdleSinkRestart.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

struct Case {
    const char* what;
    SinkPace pace;
    bool restart;
};

TEST(IdleSinkRestart, RestartsOnlyAnIdleSinkFarAheadOfItsLatency) {
    const Case cases[] = {
        {"idle null sink in the middle of its two-second block", {true, 1'500'000, 10'000}, true},
        {"idle, just past latency and slack", {true, 60'001, 10'000}, true},
        {"idle, within latency and slack", {true, 60'000, 10'000}, false},
        {"idle, already at the recording's pace", {true, 9'900, 10'000}, false},
        {"idle, a sink whose latency is fixed long", {true, 1'500'000, 2'000'000}, false},
        {"playing: what plays is not cut", {false, 1'500'000, 10'000}, false},
        {"suspended or unknown state", {false, 0, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(idleSinkNeedsRestart(c.pace), c.restart) << c.what;
}

}  // namespace
}  // namespace kestrune
