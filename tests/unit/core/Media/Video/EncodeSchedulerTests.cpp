/*
 * Checks the choice made for each offered picture, which is to encode it, as a keyframe or not, or
 * to skip it because the screen is unchanged or the link is busy, and the counters that sum these
 * choices up. The scheduler carries state from one decision to the next, namely the time of the
 * last keyframe and a pending request, so the order of the calls in a test matters. The statistics
 * take the finished decisions with their times and turn them into one log line per period. All
 * times are passed in as seconds.
 */
#include "core/Media/Video/EncodeScheduler.h"
#include "core/Media/Video/PacingStats.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Decision = EncodeScheduler::Decision;

TEST(EncodeScheduler, FirstOfferIsAKeyframeWhateverTheScreenAndLink) {
    for (bool changed : {false, true}) {
        for (bool busy : {false, true}) {
            // A new scheduler for every combination, because only its first decision is forced to
            // be a keyframe.
            EncodeScheduler scheduler(2.0);
            EXPECT_EQ(scheduler.decide(50.0, changed, busy), Decision::encode(true))
                << "changed=" << changed << " busy=" << busy;
            EXPECT_FALSE(scheduler.keyRequested);
            EXPECT_EQ(scheduler.lastKeyAt, 50.0);
        }
    }
}

TEST(EncodeScheduler, DecisionsOverTime) {
    struct Offer {
        double now;
        bool changed;
        bool busy;
        Decision expected;
    };
    // The rules apply in this order: a due keyframe, then a busy link, then an unchanged screen.
    // With a 2.0 s interval the keyframe at 2.0 makes the next one due at 4.0, so 3.99 can still
    // be skipped.
    const Offer offers[] = {
        {0.0, false, false, Decision::encode(true)},
        {0.5, false, false, Decision::skipUnchanged()},
        {1.9, false, false, Decision::skipUnchanged()},
        {2.0, false, false, Decision::encode(true)},  // periodic keyframe on a still screen
        {2.1, true, true, Decision::skipBusy()},
        {2.2, true, false, Decision::encode(false)},
        {2.3, false, true, Decision::skipBusy()},  // busy wins over unchanged
        {3.99, true, true, Decision::skipBusy()},
        {4.0, true, true, Decision::encode(true)},  // a due keyframe is never skipped for a busy link
        {4.1, true, false, Decision::encode(false)},
    };
    EncodeScheduler scheduler(2.0);
    for (const auto& offer : offers) {
        EXPECT_EQ(scheduler.decide(offer.now, offer.changed, offer.busy), offer.expected) << "at " << offer.now;
    }
}

TEST(EncodeScheduler, RequestedKeyframeComesAtTheNextOfferAndOnlyOnce) {
    EncodeScheduler scheduler(2.0);
    scheduler.decide(0.0, true, false);
    scheduler.requestKeyframe();
    EXPECT_TRUE(scheduler.isKeyframeDue(0.1));
    // A pending request brings the remaining time to zero, although the interval alone would leave
    // 1.9 s.
    EXPECT_EQ(scheduler.secondsUntilKeyframe(0.1), 0.0);
    EXPECT_EQ(scheduler.decide(0.1, false, true), Decision::encode(true));
    EXPECT_EQ(scheduler.decide(0.2, true, false), Decision::encode(false));
    // The periodic clock restarts at the requested keyframe.
    EXPECT_EQ(scheduler.decide(2.05, false, false), Decision::skipUnchanged());
    // 2.0 s after the requested keyframe at 0.1; at 2.05 only 1.95 s had passed.
    EXPECT_EQ(scheduler.decide(2.1, false, false), Decision::encode(true));
}

TEST(EncodeScheduler, TimeUntilKeyframe) {
    EncodeScheduler scheduler(2.0);
    // Before the first decision there is no last keyframe to count from, so one is due at once.
    EXPECT_EQ(scheduler.secondsUntilKeyframe(10.0), 0.0);
    EXPECT_TRUE(scheduler.isKeyframeDue(10.0));
    scheduler.decide(10.0, true, false);
    struct Case {
        double now;
        double seconds;
        bool due;
    };
    // The remaining time is 12.0 minus now and stops at zero: 15.0 gives 0.0, not -3.0. The
    // keyframe is due exactly at 12.0, not just after it.
    for (const Case& c : {Case{10.0, 2.0, false}, Case{10.5, 1.5, false}, Case{11.999, 0.001, false},
                          Case{12.0, 0.0, true}, Case{15.0, 0.0, true}}) {
        EXPECT_NEAR(scheduler.secondsUntilKeyframe(c.now), c.seconds, 1e-9) << c.now;
        EXPECT_EQ(scheduler.isKeyframeDue(c.now), c.due) << c.now;
    }
}

TEST(EncodeScheduler, DecisionEquality) {
    EXPECT_EQ(Decision::encode(true), Decision::encode(true));
    EXPECT_NE(Decision::encode(true), Decision::encode(false));
    EXPECT_NE(Decision::encode(false), Decision::skipUnchanged());
    EXPECT_NE(Decision::skipUnchanged(), Decision::skipBusy());
    EXPECT_TRUE(Decision::encode(true).isKeyframe());
    EXPECT_FALSE(Decision::skipBusy().isKeyframe());
    EXPECT_TRUE(Decision::skipBusy().isSkip());
}

TEST(PacingStats, CountsDecisionsAndOpensTheWindowAtTheFirst) {
    PacingStats stats;
    stats.record(Decision::encode(true), 3.0);
    stats.record(Decision::encode(false), 3.1);
    stats.record(Decision::skipUnchanged(), 3.2);
    stats.record(Decision::skipBusy(), 3.3);
    stats.record(Decision::skipBusy(), 3.4);
    // Keyframes are counted among the encoded pictures too, so two encodes with one keyframe give
    // 2 and 1.
    EXPECT_EQ(stats.encoded, 2);
    EXPECT_EQ(stats.keyframes, 1);
    EXPECT_EQ(stats.skippedUnchanged, 1);
    EXPECT_EQ(stats.skippedBusy, 2);
    EXPECT_EQ(stats.windowStart, 3.0);
}

TEST(PacingStats, FlushesOncePerPeriodWithTheSummaryLine) {
    PacingStats stats;
    EXPECT_EQ(stats.flush(100.0, 10), std::nullopt);  // no window yet

    // Ten seconds at 30 pictures a second, the last one at 9.97; every 60th is a keyframe, at i =
    // 0, 60, 120, 180 and 240.
    for (int i = 0; i < 300; ++i) stats.record(Decision::encode(i % 60 == 0), i / 30.0);
    ASSERT_EQ(stats.keyframes, 5);
    // A flush that comes too early must leave the counters and the window untouched, or part of
    // the period would be lost from the summary.
    const PacingStats before = stats;
    EXPECT_EQ(stats.flush(9.99, 10), std::nullopt);
    EXPECT_EQ(stats, before);

    EXPECT_EQ(stats.flush(10.4, 10), "pacing 10s: encoded=300 (idr=5) skipUnchanged=0 skipBusy=0");
    EXPECT_EQ(stats, PacingStats());

    // The earlier flush closed the window, so this record opens a new one at 11.0, and 21.0 is
    // exactly one period later.
    stats.record(Decision::skipUnchanged(), 11.0);
    stats.record(Decision::skipBusy(), 20.0);
    EXPECT_EQ(stats.flush(21.0, 10), "pacing 10s: encoded=0 (idr=0) skipUnchanged=1 skipBusy=1");
}

}  // namespace
}  // namespace kestrune
