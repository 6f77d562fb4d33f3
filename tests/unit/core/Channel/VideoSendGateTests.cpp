/*
 * Exercises the gate that decides whether a video frame may be sent, along with the
 * acknowledgement window and delay trend behind it. By default the gate limits frames between
 * admit and completed; once the window is enabled it also tracks frames until the receiver
 * acknowledges them or they go stale. A refused delta frame puts the gate in a state where only a
 * keyframe is accepted, and it can then ask for one. Acknowledged and expired frames feed the
 * trend, which together with drops and expiries decides whether a sample reports pressure.
 */
#include "core/Channel/VideoFlowControl.h"
#include "core/Channel/VideoSendGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

using Snapshot = VideoSendGate::Snapshot;
using AckSample = VideoAckWindow::Sample;

// A gate on a hand-moved clock: 3 frames in flight, 1.0 s between recovery requests.
struct GateFixture : ::testing::Test {
    double now = 100.0;
    VideoSendGate gate{3, 1.0, [this] { return now; }};

    // Completing at once keeps the in-flight count at zero, so in window mode only unacknowledged
    // frames can fill the gate. The assertion leaves just this helper, not the calling test.
    void admitAndComplete(bool keyframe, std::uint64_t ts) {
        ASSERT_TRUE(gate.admit(keyframe, 1000, ts));
        gate.completed(1000);
    }
};

TEST_F(GateFixture, StartsInInFlightMode) {
    EXPECT_EQ(gate.snapshot(), Snapshot{});
    EXPECT_FALSE(gate.ackWindowEnabled());
    EXPECT_FALSE(gate.pacesEveryCapture());
    EXPECT_EQ(gate.lastAck(), std::nullopt);
    // A limit of 0 is raised to 1; otherwise no delta could ever pass.
    EXPECT_EQ(VideoSendGate(0, 1.0).maxInFlightFrames(), 1);
    EXPECT_EQ(VideoFlowControl::cap, "video.ack");
}

TEST_F(GateFixture, RefusedDeltaDropsDeltasUntilAKeyframe) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(gate.admit(false, 100, 1));
    // The snapshot lists frames in flight, bytes in flight, drops, whether a keyframe is awaited,
    // and unacknowledged frames.
    EXPECT_EQ(gate.snapshot(), (Snapshot{3, 300, 0, false, 0}));

    // The fourth frame exceeds the limit of 3. From here a delta would refer to a picture the
    // receiver never got, so free capacity alone does not reopen the gate.
    EXPECT_FALSE(gate.admit(false, 100, 1));
    EXPECT_EQ(gate.snapshot(), (Snapshot{3, 300, 1, true, 0}));

    for (int i = 0; i < 3; ++i) gate.completed(100);
    EXPECT_FALSE(gate.admit(false, 100, 1)) << "the link drained, but a delta still needs a keyframe first";
    EXPECT_EQ(gate.snapshot(), (Snapshot{0, 0, 2, true, 0}));

    EXPECT_TRUE(gate.admit(true, 5000, 1));
    EXPECT_EQ(gate.snapshot(), (Snapshot{1, 5000, 2, false, 0}));
    EXPECT_TRUE(gate.admit(false, 100, 1));
}

TEST_F(GateFixture, RecoveryRequestOnceTheLinkDrainsAtMostOncePerInterval) {
    EXPECT_FALSE(gate.takeKeyframeRequest()) << "nothing dropped";
    for (int i = 0; i < 3; ++i) gate.admit(false, 100, 1);
    gate.admit(false, 100, 1);  // refused
    EXPECT_FALSE(gate.takeKeyframeRequest()) << "frames still in flight";
    for (int i = 0; i < 3; ++i) gate.completed(100);

    // The first request at 100.0 starts the interval. Requests at 100.5 and 100.999 are too early,
    // and at 101.0 exactly 1.0 s has passed, which is enough.
    EXPECT_TRUE(gate.takeKeyframeRequest());
    now = 100.5;
    EXPECT_FALSE(gate.takeKeyframeRequest());
    now = 100.999;
    EXPECT_FALSE(gate.takeKeyframeRequest());
    now = 101.0;
    EXPECT_TRUE(gate.takeKeyframeRequest()) << "no keyframe came within 1.0 s";
    EXPECT_TRUE(gate.snapshot().awaitingKeyframe) << "the request itself does not clear the state";

    // Admitting a keyframe ends the wait, so even at 105.0, long after the interval, there is
    // nothing to request.
    gate.admit(true, 100, 1);
    gate.completed(100);
    now = 105.0;
    EXPECT_FALSE(gate.takeKeyframeRequest());
}

// Surplus completions and oversized byte counts stop at zero: 100 bytes admitted and 400 completed
// leave 0, not a negative count that would loosen the limit.
TEST_F(GateFixture, CompletionsNeverGoBelowZero) {
    gate.completed(500);
    EXPECT_EQ(gate.snapshot(), Snapshot{});
    gate.admit(true, 100, 1);
    gate.completed(400);
    EXPECT_EQ(gate.snapshot(), Snapshot{});
}

TEST_F(GateFixture, InFlightModeBusyAndPressureFollowTheFramesInFlight) {
    EXPECT_FALSE(gate.isBusy());
    EXPECT_FALSE(gate.takePressureSample());
    gate.admit(true, 100, 1);
    // One frame in flight already makes the gate busy, although admit would still accept two more.
    EXPECT_TRUE(gate.isBusy());
    EXPECT_TRUE(gate.takePressureSample());
    EXPECT_TRUE(gate.takePressureSample()) << "still in flight at the next sample";
    gate.completed(100);
    EXPECT_FALSE(gate.isBusy());
    EXPECT_FALSE(gate.takePressureSample());

    // Three deltas fill the gate and the fourth is refused. After the completions nothing is in
    // flight, so the pressure below can come only from that drop.
    for (int i = 0; i < 4; ++i) gate.admit(false, 100, 1);  // the fourth is dropped
    for (int i = 0; i < 3; ++i) gate.completed(100);
    EXPECT_TRUE(gate.takePressureSample()) << "a new drop is pressure";
    EXPECT_FALSE(gate.takePressureSample()) << "and is counted once";
}

TEST_F(GateFixture, AckWindowCumulativeAcknowledgement) {
    // The window holds 3 unacknowledged frames, and each goes stale after 1.0 s.
    gate.enableAckWindow(3, 1.0);
    EXPECT_TRUE(gate.ackWindowEnabled());
    EXPECT_TRUE(gate.pacesEveryCapture());

    now = 100.000;
    admitAndComplete(true, 100);
    now = 100.033;
    admitAndComplete(false, 133);
    now = 100.066;
    admitAndComplete(false, 166);
    EXPECT_TRUE(gate.isBusy()) << "window full";
    EXPECT_EQ(gate.snapshot().unacked, 3);
    EXPECT_FALSE(gate.admit(false, 1000, 199)) << "a full window refuses deltas";

    now = 100.100;
    // Acknowledging 140 covers every frame stamped up to 140, so 100 and 133 leave and 166 stays.
    // The round trip runs from the newest covered frame: 100.100 - 100.033 is 67 ms, less the 5 ms
    // the receiver held it, giving 62 ms net.
    gate.acknowledge(140, 5.0);
    ASSERT_TRUE(gate.lastAck());
    EXPECT_NEAR(gate.lastAck()->rttMs, 67.0, 1e-6) << "measured from the admission of 133";
    EXPECT_NEAR(gate.lastAck()->netMs, 62.0, 1e-6);
    EXPECT_EQ(gate.snapshot().unacked, 1);
    EXPECT_FALSE(gate.isBusy());

    // Older than every entry: ignored.
    const auto before = gate.lastAck();
    gate.acknowledge(50, 1.0);
    EXPECT_EQ(gate.snapshot().unacked, 1);
    EXPECT_EQ(gate.lastAck(), before);
}

TEST(VideoAckWindow, HoldTimeShapesTheNetDelay) {
    struct Case {
        std::optional<double> holdMs;
        double netMs;
    };
    // Net delay is the 40 ms round trip minus the hold time, never below 0. A missing or negative
    // hold counts as 0, so -3 leaves 40 rather than stretching it to 43.
    for (const Case& c : {Case{std::nullopt, 40.0}, Case{5.0, 35.0}, Case{40.0, 0.0}, Case{90.0, 0.0},
                          Case{-3.0, 40.0}, Case{0.0, 40.0}}) {
        VideoAckWindow window(3, 1.0);
        window.sent(10, 1.000);
        auto sample = window.ack(10, c.holdMs, 1.040);
        ASSERT_TRUE(sample);
        EXPECT_NEAR(sample->rttMs, 40.0, 1e-6);
        EXPECT_NEAR(sample->netMs, c.netMs, 1e-6) << (c.holdMs ? *c.holdMs : -999);
    }
    VideoAckWindow window(0, 1.0);
    EXPECT_EQ(window.limit(), 1);
    window.sent(10, 2.0);
    EXPECT_EQ(window.ack(20, std::nullopt, 1.0)->rttMs, 0.0) << "a clock going back gives rtt 0";
}

TEST(VideoAckWindow, AcknowledgesByTimestampNotByPosition) {
    VideoAckWindow window(5, 1.0);
    // The stamps are sent out of order. Acknowledging 250 removes 100 and 200 even though 300 sits
    // between them, and the remaining entries keep their order.
    for (std::uint64_t ts : {100u, 300u, 200u, 400u}) window.sent(ts, 0.0);
    ASSERT_TRUE(window.ack(250, std::nullopt, 0.01));
    std::vector<std::uint64_t> left;
    for (const auto& e : window.entries()) left.push_back(e.ts);
    EXPECT_EQ(left, (std::vector<std::uint64_t>{300, 400}));
}

TEST_F(GateFixture, KeyframeEntersAFullWindowBeyondTheLimit) {
    gate.enableAckWindow(3, 1.0);
    for (std::uint64_t ts : {1u, 2u, 3u}) ASSERT_TRUE(gate.admit(false, 100, ts));
    EXPECT_FALSE(gate.admit(false, 100, 4));
    // A keyframe passes both full limits, since refusing it would leave the gate waiting with no
    // way out. The counts rise to 4, and the wait caused by the refused delta ends.
    EXPECT_TRUE(gate.admit(true, 100, 5));
    EXPECT_EQ(gate.snapshot(), (Snapshot{4, 400, 1, false, 4}));
    EXPECT_FALSE(gate.takeKeyframeRequest());
}

TEST_F(GateFixture, UnacknowledgedFramesExpireAsOneSlowSample) {
    gate.enableAckWindow(3, 1.0);
    admitAndComplete(true, 10);
    now = 100.02;
    gate.acknowledge(10, 0.0);  // a 20 ms sample: base 20, smoothed 20
    EXPECT_FALSE(gate.takePressureSample());

    now = 100.1;
    admitAndComplete(false, 20);
    admitAndComplete(false, 30);
    EXPECT_EQ(gate.snapshot().unacked, 2);

    now = 101.2;  // 1.1 s later: both are stale
    // Asking whether the gate is busy also removes stale frames, so the counts below are read
    // after the expiry.
    EXPECT_FALSE(gate.isBusy());
    EXPECT_EQ(gate.snapshot().unacked, 0);
    EXPECT_EQ(gate.expiredFrames(), 2);
    auto trend = gate.delayTrend();
    // Both frames together add a single sample of 1000 ms, the stale limit, rather than their real
    // age of 1100 ms. The base creeps up by 0.2 to 20.2, and the smoothed delay becomes 20 + 0.3 ×
    // (1000 - 20) = 314.
    EXPECT_NEAR(*trend.baseMs, 20.2, 1e-9) << "one sample for the batch";
    EXPECT_NEAR(*trend.smoothedMs, 314.0, 1e-9);

    EXPECT_TRUE(gate.takePressureSample()) << "expiry is pressure";
    // Smoothed 314 against base 20.2 + 60 slack: the trend itself is congested until it calms down.
    EXPECT_TRUE(gate.takePressureSample());
}

TEST_F(GateFixture, ExpiryFreesAStalledWindowAndCountsPressureOnce) {
    gate.enableAckWindow(3, 1.0);
    // Admitted at 100.0 and never acknowledged, these frames fill the window even though their
    // sending has completed.
    for (std::uint64_t ts : {1u, 2u, 3u}) admitAndComplete(false, ts);
    EXPECT_TRUE(gate.isBusy());
    now = 101.0;
    EXPECT_TRUE(gate.isBusy()) << "exactly staleAfter old is not yet stale";
    now = 101.2;
    EXPECT_TRUE(gate.admit(false, 100, 4)) << "the admission itself expires the stale frames";
    gate.completed(100);
    // Three frames expired in one go, and they make one pressure sample between them.
    EXPECT_EQ(gate.expiredFrames(), 3);
    EXPECT_TRUE(gate.takePressureSample());
    gate.resetAckWindow();  // forget the slow sample
    EXPECT_FALSE(gate.takePressureSample());
}

TEST_F(GateFixture, ResetEmptiesTheWindowAndTheTrendButKeepsTotals) {
    gate.resetAckWindow();  // no window: only the trend, harmless
    EXPECT_FALSE(gate.ackWindowEnabled());

    gate.enableAckWindow(3, 1.0);
    admitAndComplete(true, 1);
    now = 100.01;
    gate.acknowledge(1, std::nullopt);
    admitAndComplete(false, 2);
    admitAndComplete(false, 3);
    now = 102.0;
    gate.isBusy();  // expires 2 and 3
    // Frame 4 is still waiting when the reset comes, so the reset itself has to empty the window.
    // It is discarded without counting as expired, and the total stays at 2.
    admitAndComplete(false, 4);
    ASSERT_EQ(gate.expiredFrames(), 2);

    gate.resetAckWindow();
    EXPECT_EQ(gate.snapshot().unacked, 0);
    EXPECT_EQ(gate.expiredFrames(), 2);
    EXPECT_EQ(gate.delayTrend().baseMs, std::nullopt);
    EXPECT_EQ(gate.delayTrend().smoothedMs, std::nullopt);
    EXPECT_TRUE(gate.lastAck()) << "the last sample stays";
    EXPECT_TRUE(gate.ackWindowEnabled()) << "nothing switches back to in-flight mode";
}

TEST_F(GateFixture, AcknowledgementsWithoutAWindowAreIgnored) {
    admitAndComplete(true, 5);
    // In in-flight mode an acknowledgement leaves no sample and does not reach the trend.
    gate.acknowledge(5, 1.0);
    EXPECT_EQ(gate.lastAck(), std::nullopt);
    EXPECT_EQ(gate.delayTrend().baseMs, std::nullopt);
}

// The arguments are the slack in ms, the smoothing weight and the base's upward step per sample.
TEST(AckDelayTrend, DetectsAGrowingQueue) {
    AckDelayTrend trend(60.0, 0.3, 0.2);
    EXPECT_FALSE(trend.isCongested());
    struct Step {
        double sample, base, smoothed;
        bool congested;
    };
    // The first sample sets both values. A 200 then gives 20 + 0.3 × 180 = 74, below the limit
    // 20.2 + 60 = 80.2. A second 200 gives 74 + 0.3 × 126 = 111.8, above 80.4, so one slow sample
    // is tolerated and a run of them is not.
    for (const Step& s : {Step{20, 20, 20, false}, Step{20, 20, 20, false}, Step{20, 20, 20, false},
                          Step{200, 20.2, 74, false}, Step{200, 20.4, 111.8, true}}) {
        trend.add(s.sample);
        EXPECT_NEAR(*trend.baseMs, s.base, 1e-9);
        EXPECT_NEAR(*trend.smoothedMs, s.smoothed, 1e-9);
        EXPECT_EQ(trend.isCongested(), s.congested) << s.smoothed;
    }
    trend.reset();
    EXPECT_EQ(trend, AckDelayTrend(60.0, 0.3, 0.2));
}

// The channel's write path, the control path and the streamer hit one gate from different threads.
TEST(VideoSendGateThreads, ConcurrentCallersLeaveConsistentCounts) {
    VideoSendGate gate(3, 1.0);
    gate.enableAckWindow(3, 1.0);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> lastTs{0};
    std::thread writer([&] {
        for (std::uint64_t ts = 1; ts <= 20000; ++ts) {
            // Each admitted frame is completed at once by the same thread, so the in-flight counts
            // must end at zero whatever the other threads do.
            if (gate.admit(ts % 30 == 0, 100, ts)) gate.completed(100);
            // The stamp is published for refused frames too; acknowledgements are cumulative, so a
            // stamp that never entered the window still covers older ones.
            lastTs.store(ts);
        }
        stop.store(true);
    });
    std::thread acker([&] {
        while (!stop.load()) gate.acknowledge(lastTs.load(), 1.0);
    });
    std::thread streamer([&] {
        // The results are dropped on purpose of the loop: the calls matter because they change or
        // read shared state while the writer is admitting.
        while (!stop.load()) {
            gate.isBusy();
            gate.takePressureSample();
            gate.takeKeyframeRequest();
            gate.snapshot();
        }
    });
    writer.join();
    acker.join();
    streamer.join();
    auto snapshot = gate.snapshot();
    EXPECT_EQ(snapshot.inFlightFrames, 0);
    EXPECT_EQ(snapshot.inFlightBytes, 0);
    // Deltas stop at 3 unacknowledged frames, but each keyframe may go beyond that. Every 30th of
    // 20000 frames is a keyframe, 666 in all, so the upper bound is 669.
    EXPECT_LE(snapshot.unacked, 3 + 20000 / 30);
}

}  // namespace
}  // namespace kestrune
