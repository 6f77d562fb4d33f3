/*
 * Checks a controller that smooths yes/no pressure samples into an average and moves the bitrate
 * between a floor and a base. The expected numbers fit an average that gives a new sample a weight
 * of 0.15, cuts to 70% once it passes one half, and raises of 15% once it has sunk to about 0.05.
 * Time is a plain number of seconds passed in by the tests, so nothing sleeps. The helpers feed
 * evenly spaced samples and keep only the updates that returned a new rate.
 */
#include "core/Media/Video/BitrateController.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune {
namespace {

struct Change {
    double at;
    std::int64_t kbps;
};

// Feeds one sample every step seconds from start until end and collects the changes.
std::vector<Change> run(BitrateController& c, double start, double end, double step, bool pressure) {
    std::vector<Change> changes;
    for (int i = 0;; ++i) {
        // Computed from the index rather than by adding step again and again, so rounding errors
        // do not pile up over hundreds of samples.
        double now = start + i * step;
        if (now > end) break;
        if (auto kbps = c.update(now, pressure)) changes.push_back({now, *kbps});
    }
    return changes;
}

std::vector<std::int64_t> rates(const std::vector<Change>& changes) {
    std::vector<std::int64_t> out;
    for (const auto& change : changes) out.push_back(change.kbps);
    return out;
}

TEST(BitrateController, FloorFollowsTheBase) {
    struct Case {
        std::int64_t requested, base, floor;
    };
    // The floor is a fifth of the base, but at least 500 and at most the base: 8000 gives 1600,
    // 2000 gives 500 instead of 400, and 300 stays 300. Requests below 1 become a base of 1.
    for (const Case& c : {Case{8000, 8000, 1600}, Case{2000, 2000, 500}, Case{300, 300, 300}, Case{0, 1, 1},
                          Case{-20, 1, 1}}) {
        BitrateController controller(c.requested);
        EXPECT_EQ(controller.baseKbps(), c.base) << c.requested;
        EXPECT_EQ(controller.floorKbps(), c.floor) << c.requested;
        EXPECT_EQ(controller.currentKbps(), c.base) << c.requested;
    }
}

TEST(BitrateController, StateBeforeAnyStart) {
    BitrateController controller;
    EXPECT_EQ(controller.baseKbps(), 8000);
    EXPECT_EQ(controller.floorKbps(), 1600);
    EXPECT_EQ(controller.currentKbps(), 8000);
    EXPECT_EQ(controller.pressure(), 0.0);
    EXPECT_EQ(controller.lastChangeAt(), std::nullopt);
    EXPECT_EQ(controller.tuning, BitrateController::Tuning());
}

TEST(BitrateController, FifthPressuredSampleCuts) {
    BitrateController controller(8000);
    // After n pressured samples the average is 1 - 0.85^n: 0.478 after four, still under one half,
    // and 0.556 after five, which cuts 8000 to 5600.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(controller.update(i * 0.1, true), std::nullopt);
    EXPECT_NEAR(controller.pressure(), 0.478, 0.001);
    EXPECT_EQ(controller.update(0.4, true), 5600);
    EXPECT_NEAR(controller.pressure(), 0.556, 0.001);
    EXPECT_EQ(controller.lastChangeAt(), 0.4);
}

TEST(BitrateController, LastingPressureCutsDownToTheFloorAtLeastOneSecondApart) {
    BitrateController controller(8000);
    auto changes = run(controller, 0.0, 30.0, 0.1, true);
    // Each cut keeps the integer part of 70%; 5600 x 0.7 gives 3919 because the floating-point
    // product falls just short of 3920. From 1920 the result would be 1344, so the floor of 1600
    // holds instead.
    EXPECT_EQ(rates(changes), (std::vector<std::int64_t>{5600, 3919, 2743, 1920, 1600}));
    for (std::size_t i = 1; i < changes.size(); ++i) EXPECT_GE(changes[i].at - changes[i - 1].at, 1.0 - 1e-9);
    EXPECT_EQ(controller.currentKbps(), 1600);
}

TEST(BitrateController, CalmSamplesRaiseBackToTheBaseAtLeastThreeSecondsApart) {
    BitrateController controller(8000);
    run(controller, 0.0, 30.0, 0.1, true);
    ASSERT_EQ(controller.currentKbps(), 1600);
    const double lastCut = *controller.lastChangeAt();

    auto changes = run(controller, 30.1, 100.0, 0.1, false);
    // Each raise starts from the already truncated rate, and the last one, 7431 x 1.15 = 8545, is
    // capped at the base.
    EXPECT_EQ(rates(changes), (std::vector<std::int64_t>{1839, 2114, 2431, 2795, 3214, 3696, 4250, 4887, 5620, 6462,
                                                          7431, 8000}));
    ASSERT_FALSE(changes.empty());
    EXPECT_GE(changes[0].at - lastCut, 3.0 - 1e-9);
    for (std::size_t i = 1; i < changes.size(); ++i) EXPECT_GE(changes[i].at - changes[i - 1].at, 3.0 - 1e-9);
}

TEST(BitrateController, ARaiseIsAtLeastOneHundred) {
    BitrateController controller(2000);
    EXPECT_EQ(rates(run(controller, 0.0, 20.0, 0.1, true)), (std::vector<std::int64_t>{1400, 979, 685, 500}));
    auto raises = run(controller, 20.1, 40.0, 0.1, false);
    ASSERT_FALSE(raises.empty());
    // 15% of 500 is only 75, so the least step of 100 applies and gives 600, not 575.
    EXPECT_EQ(raises[0].kbps, 600);
}

TEST(BitrateController, PressureAverageAndRaiseSpacing) {
    // Base 300 has its floor at the base, so the rate never moves while the average is watched.
    BitrateController steady(300);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(steady.update(i * 0.1, true), std::nullopt);
    EXPECT_GT(steady.pressure(), 0.9999);
    // From nearly 1, eighteen calm samples leave 0.85^18, about 0.054; the nineteenth brings it to
    // 0.046, the first value under 0.05.
    for (int i = 0; i < 18; ++i) steady.update(30.0 + i * 0.1, false);
    EXPECT_GT(steady.pressure(), 0.05);
    steady.update(32.0, false);
    EXPECT_NEAR(steady.pressure(), 0.046, 0.001);

    // A raise waits 3.0 s after any change, even once the average is calm.
    BitrateController controller(8000);
    // The average advances per sample, not per second, so five samples at the same instant are
    // enough for a cut.
    for (int i = 0; i < 5; ++i) controller.update(0.0, true);  // cut at 0.0
    ASSERT_EQ(controller.currentKbps(), 5600);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(controller.update(0.05 * i, false), std::nullopt);
    ASSERT_LT(controller.pressure(), 0.05);
    EXPECT_EQ(controller.update(2.99, false), std::nullopt);
    EXPECT_EQ(controller.update(3.0, false), 6439);  // integer part of 5600 x 1.15 in floating point
}

TEST(BitrateController, MiddlePressureNeverChangesTheRate) {
    BitrateController controller(8000);
    // One pressured sample in four keeps the average between about 0.09, in the first round, and
    // 0.31, so it reaches neither threshold.
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(controller.update(i * 0.1, i % 4 == 0), std::nullopt) << i;
        ASSERT_GT(controller.pressure(), 0.05);
        ASSERT_LT(controller.pressure(), 0.5);
    }
}

}  // namespace
}  // namespace kestrune
