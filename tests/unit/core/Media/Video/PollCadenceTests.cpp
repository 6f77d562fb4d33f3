/*
 * Checks how long to wait before the screen is polled again. Every tier pairs an idle time in
 * seconds with a rate, and the longer the screen has not changed, the lower the rate of the tier
 * that applies. The cadence remembers the time of the last change between calls, so polls have to
 * come in time order.
 */
#include "core/Media/Video/PollCadence.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Tier = PollCadence::Tier;

TEST(PollCadence, TiersAreCappedAtTheTargetAndSorted) {
    struct Case {
        int fps;
        std::vector<Tier> given;
        int target;
        std::vector<Tier> tiers;
    };
    // A tier never runs faster than the target: at 5 the rate 10 becomes 5 while 4 stays. Targets
    // below 1 become 1, which pulls both default tiers down to 1.
    const Case cases[] = {
        {30, PollCadence::defaultTiers(), 30, {{1.0, 10}, {10.0, 4}}},
        {5, PollCadence::defaultTiers(), 5, {{1.0, 5}, {10.0, 4}}},
        {0, PollCadence::defaultTiers(), 1, {{1.0, 1}, {10.0, 1}}},
        {-3, {}, 1, {}},
        {30, {{10.0, 4}, {1.0, 10}}, 30, {{1.0, 10}, {10.0, 4}}},
        // A stable sort: equal `after` keep their given order.
        {30, {{5.0, 7}, {1.0, 10}, {5.0, 6}}, 30, {{1.0, 10}, {5.0, 7}, {5.0, 6}}},
    };
    for (const auto& c : cases) {
        PollCadence cadence(c.fps, c.given);
        EXPECT_EQ(cadence.targetFps, c.target) << c.fps;
        EXPECT_EQ(cadence.tiers, c.tiers) << c.fps;
        EXPECT_EQ(cadence.lastChangeAt, std::nullopt);
    }
    EXPECT_EQ(PollCadence(), PollCadence(30, PollCadence::defaultTiers()));
}

TEST(PollCadence, SlowsDownWhileTheScreenIsIdleAndSpeedsUpAtOnceOnChange) {
    struct Poll {
        double now;
        bool changed;
        double wait;
    };
    // Idle time counts from the last change: 101.0 is 1.0 s after 100.0 and already in the first
    // tier (0.1 s), and 110.0 enters the second (0.25 s). The change at 112.1 restores the full
    // rate, and 113.2 is 1.1 s idle again.
    const Poll polls[] = {
        {100.0, false, 1.0 / 30},  // the first poll counts as a change
        {100.5, false, 1.0 / 30},  {100.99, false, 1.0 / 30}, {101.0, false, 0.1},  {103.0, false, 0.1},
        {109.99, false, 0.1},      {110.0, false, 0.25},      {112.0, false, 0.25}, {112.1, true, 1.0 / 30},
        {112.5, false, 1.0 / 30},  {113.2, false, 0.1},
    };
    PollCadence cadence(30);
    for (const auto& poll : polls) {
        EXPECT_DOUBLE_EQ(cadence.next(poll.now, poll.changed), poll.wait) << "at " << poll.now;
    }
    EXPECT_EQ(cadence.lastChangeAt, 112.1);
}

TEST(PollCadence, LowTargetKeepsItsRateInTheFirstTier) {
    PollCadence cadence(5);
    EXPECT_DOUBLE_EQ(cadence.next(0.0, true), 0.2);
    // The first tier is capped at 5 polls a second, so two idle seconds change nothing; only the
    // second tier, with 4, lengthens the wait.
    EXPECT_DOUBLE_EQ(cadence.next(2.0, false), 0.2);
    EXPECT_DOUBLE_EQ(cadence.next(10.0, false), 0.25);
}

}  // namespace
}  // namespace kestrune
