#include "platform/Video/EncodePaceMeter.h"
#include "platform/Video/EncoderThreadingPlan.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

using P = EncoderParallelism;

constexpr EncoderWorkload k1080p60{1920, 1080, 60, 8};
constexpr EncoderWorkload k720p30{1280, 720, 30, 8};

struct Step {
    const char* name;
    EncoderWorkload workload;
    P current;
    EncoderPace pace;
    P expected;
};

TEST(EncoderThreadingPlan, StepsUpOnlyAfterASustainedOverloadOnASettledEncoder) {
    const Step steps[] = {
        {"keeping up stays", k1080p60, P::wavefront, {0, 60}, P::wavefront},
        {"a short overload stays", k1080p60, P::wavefront, {1.9, 60}, P::wavefront},
        {"a sustained overload steps up", k1080p60, P::wavefront, {2.0, 60}, P::slices},
        {"a fresh encoder settles first", k1080p60, P::wavefront, {2.5, 2.9}, P::wavefront},
        {"from slices to frame threads", k1080p60, P::slices, {5, 10}, P::frameThreads},
        {"the top of the ladder stays", k1080p60, P::frameThreads, {30, 60}, P::frameThreads},
        {"keeping up never steps down", k1080p60, P::slices, {0, 600}, P::slices},
        {"a forced parallel analysis moves on to slices", k1080p60, P::parallelAnalysis, {5, 10}, P::slices},
        {"three cores keep wavefront", {1920, 1080, 60, 3}, P::wavefront, {10, 60}, P::wavefront},
        {"30 fps pays no frame of latency", k720p30, P::wavefront, {10, 60}, P::wavefront},
        {"49 fps pays no frame of latency", {1920, 1080, 49, 8}, P::wavefront, {10, 60}, P::wavefront},
        {"a short picture is not sliced", {1920, 480, 60, 8}, P::wavefront, {10, 60}, P::frameThreads},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(EncoderThreadingPlan::next(step.workload, step.current, step.pace).parallelism, step.expected);
    }
}

TEST(EncoderThreadingPlan, EveryStreamStartsWithWavefrontAndParallelAnalysisIsNeverChosen) {
    for (const EncoderWorkload& w : {k1080p60, k720p30, EncoderWorkload{64, 64, 1, 1}})
        EXPECT_EQ(EncoderThreadingPlan::initial(w).parallelism, P::wavefront);
    for (P p : {P::wavefront, P::parallelAnalysis, P::slices, P::frameThreads})
        EXPECT_EQ(parallelismNamed(nameOf(p)), p) << nameOf(p);
    for (const EncoderWorkload& w : {k1080p60, k720p30})
        EXPECT_FALSE(EncoderThreadingPlan::usable(P::parallelAnalysis, w));
    EXPECT_EQ(parallelismNamed("fast"), std::nullopt);
    EXPECT_EQ(parallelismNamed(""), std::nullopt);
}

// A session driven through the meter and the plan: each over-budget stretch moves exactly one step, after
// the settle time of the encoder it replaced, and nothing moves back when the load goes away.
TEST(EncoderThreadingPlan, ASessionClimbsOneStepPerSustainedOverloadAndNeverFallsBack) {
    const double interval = 1.0 / 60;
    EncodePaceMeter meter(interval, EncoderThreadingPlan::budgetShare);
    P current = P::wavefront;
    meter.restart(0);
    std::vector<std::pair<double, P>> changes;
    double now = 0;
    // 20 s over budget (25 ms per picture at 60 fps), then 20 s well within it.
    for (int frame = 0; frame < 40 * 60; ++frame, now += interval) {
        const double encode = now < 20 ? 0.025 : 0.005;
        const P next = EncoderThreadingPlan::next(k1080p60, current, meter.pace(now)).parallelism;
        if (next != current) {
            changes.emplace_back(now, next);
            current = next;
            meter.restart(now);
        }
        meter.record(now, encode);
    }
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].second, P::slices);
    EXPECT_EQ(changes[1].second, P::frameThreads);
    // Settle (3 s) covers the sustain time (2 s) once the smoothed time is over the budget.
    EXPECT_NEAR(changes[0].first, 3.0, 0.1);
    EXPECT_NEAR(changes[1].first - changes[0].first, 3.0, 0.1);
}

TEST(EncodePaceMeter, OneSlowPictureOrABurstBrokenByAPauseIsNoOverload) {
    EncodePaceMeter meter(0.010, 1.0);
    meter.restart(0);
    // A keyframe of 40 ms among pictures of 4 ms does not lift the smoothed time over 10 ms.
    meter.record(0.0, 0.004);
    meter.record(0.1, 0.040);
    for (int i = 2; i < 10; ++i) meter.record(i * 0.1, 0.004);
    EXPECT_EQ(meter.pace(1.0).overBudgetSeconds, 0);
    EXPECT_NEAR(meter.pace(1.0).secondsSinceOpen, 1.0, 1e-9);

    // Slow pictures for a second: over budget since the smoothed time crossed it.
    meter.restart(10);
    for (int i = 0; i <= 60; ++i) meter.record(10 + i / 60.0, 0.030);
    EXPECT_NEAR(meter.pace(11).overBudgetSeconds, 1.0, 0.02);
    // A still screen for two seconds, then slow pictures again: the overload starts over.
    meter.record(13, 0.030);
    EXPECT_NEAR(meter.pace(13.5).overBudgetSeconds, 0.5, 1e-9);
    // Back within budget: no overload.
    for (int i = 0; i < 60; ++i) meter.record(14 + i / 60.0, 0.001);
    EXPECT_EQ(meter.pace(15).overBudgetSeconds, 0);
}

// Typing in a 60 fps stream: ten pictures a second, each taking twice the frame interval, keep up with
// the screen; the same encodes at the full frame rate do not.
TEST(EncodePaceMeter, EncodesSlowerThanTheFrameIntervalKeepUpWithAScreenThatChangesLessOften) {
    const double interval = 1.0 / 60;
    EncodePaceMeter meter(interval, EncoderThreadingPlan::budgetShare);
    meter.restart(0);
    for (int i = 0; i <= 50; ++i) meter.record(i * 0.1, 2 * interval);
    EXPECT_EQ(meter.pace(5).overBudgetSeconds, 0);
    meter.restart(10);
    for (int i = 0; i <= 300; ++i) meter.record(10 + i * interval, 2 * interval);
    EXPECT_GT(meter.pace(15).overBudgetSeconds, 4.5);
}

}  // namespace
}  // namespace kestrune
