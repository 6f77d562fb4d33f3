/*
 * Checks how scroll messages become events with whole steps. The planner turns the sign of each
 * delta, emits the whole part and carries the fraction to the next message, so most cases play a
 * sequence through one planner and then compare its remainders and its momentum flag. Phases add
 * events of their own or close a glide that is still running.
 */
#include "core/Input/ScrollPlanner.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrune {
namespace {

using P = ScrollPhase;

struct Message {
    double dx = 0;
    double dy = 0;
    ScrollUnit unit = ScrollUnit::px;
    std::optional<ScrollPhase> phase;
};

// Both helpers take the vertical step first, the reverse of dx and dy in Message.
ScrollEventSpec lines(int32_t y, int32_t x = 0) { return {y, x, 1, false, 0, 0}; }
// The phase is 1 for begin, 2 for change and 4 for end; momentum is 1 for its first event, 2 for
// the following ones and 3 for its end.
ScrollEventSpec pixels(int32_t y, int32_t x, int64_t phase, int64_t momentum) { return {y, x, 0, true, phase, momentum}; }

TEST(ScrollPlanner, SplitCountsNearlyWholeStepsAndLimitsThem) {
    struct Case {
        double x;
        ScrollPlanner::Split split;
    };
    // A value a hair away from a whole number counts as that number and leaves a tiny opposite
    // fraction, so nothing is lost; others are cut towards zero, as -2.5 gives -2 and -0.5. Beyond
    // a million steps the excess is dropped but the fraction stays.
    const std::vector<Case> cases = {
        {2.9999999999, {3, 2.9999999999 - 3}},
        {-0.9999999999, {-1, -0.9999999999 + 1}},
        {0.4, {0, 0.4}},
        {-2.5, {-2, -0.5}},
        {5'000'000, {1'000'000, 0}},
        {-5'000'000.5, {-1'000'000, -0.5}},
        {1e300, {1'000'000, 0}},
    };
    for (const auto& c : cases) {
        auto split = ScrollPlanner::split(c.x);
        EXPECT_EQ(split.steps, c.split.steps) << c.x;
        EXPECT_DOUBLE_EQ(split.fraction, c.split.fraction) << c.x;
    }
}

// A sequence of messages, the events each plans and the planner afterwards.
struct Step {
    Message message;
    std::vector<ScrollEventSpec> events;
};

void play(const char* name, const std::vector<Step>& steps, ScrollPlanner expectedEnd) {
    ScrollPlanner planner;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& m = steps[i].message;
        EXPECT_EQ(planner.plan(m.dx, m.dy, m.unit, m.phase).toVector(), steps[i].events) << name << " step " << i;
    }
    // Sums of tenths are not exact in binary, so the remainders get a small tolerance while the
    // events must match exactly.
    EXPECT_NEAR(planner.remX, expectedEnd.remX, 1e-12) << name;
    EXPECT_NEAR(planner.remY, expectedEnd.remY, 1e-12) << name;
    EXPECT_EQ(planner.momentumActive, expectedEnd.momentumActive) << name;
}

TEST(ScrollPlanner, PlansWholeStepsInvertedWithPhases) {
    const auto line = ScrollUnit::line;
    // The remainder goes -0.4, -0.8, -1.2; the third message emits -1 and keeps -0.2.
    play("line fractions add up",
         {{{0, 0.4, line, {}}, {}}, {{0, 0.4, line, {}}, {}}, {{0, 0.4, line, {}}, {lines(-1)}}}, {0, -0.2, false});
    play("line ignores the phase", {{{-2, 3, line, P::begin}, {lines(-3, 2)}}}, {0, 0, false});
    play("plain pixels", {{{0, -2.5, ScrollUnit::px, {}}, {pixels(2, 0, 0, 0)}}}, {0, 0.5, false});
    // A begin is sent even with zero steps, while a change that makes no whole step sends nothing.
    play("begin without steps", {{{0, 0, ScrollUnit::px, P::begin}, {pixels(0, 0, 1, 0)}}}, {0, 0, false});
    play("change",
         {{{0, 0.5, ScrollUnit::px, P::change}, {}}, {{0, 0.7, ScrollUnit::px, P::change}, {pixels(-1, 0, 2, 0)}}},
         {0, -0.2, false});
    // The end ignores its own 7 and 9 and also clears the -0.5 carried over from the change.
    play("end drops the deltas",
         {{{0, 0.5, ScrollUnit::px, P::change}, {}}, {{7, 9, ScrollUnit::px, P::end}, {pixels(0, 0, 4, 0)}}},
         {0, 0, false});
    play("momentum begins, continues and ends",
         {{{0, 10, ScrollUnit::px, P::momentum}, {pixels(-10, 0, 0, 1)}},
          {{0, 10, ScrollUnit::px, P::momentum}, {pixels(-10, 0, 0, 2)}},
          {{0, 10, ScrollUnit::px, P::momentumEnd}, {pixels(0, 0, 0, 3)}}},
         {0, 0, false});
    // The 0.3 emits nothing, so the glide has not begun; the next message makes -2.3, emits -2
    // with the begin mark and keeps -0.3.
    play("momentum below a step starts nothing",
         {{{0, 0.3, ScrollUnit::px, P::momentum}, {}}, {{0, 2, ScrollUnit::px, P::momentum}, {pixels(-2, 0, 0, 1)}}},
         {0, -0.3, true});
    // One message plans two events here: the end of the old glide has to come before the new
    // begin.
    play("begin closes an unended glide",
         {{{0, 3, ScrollUnit::px, P::momentum}, {pixels(-3, 0, 0, 1)}},
          {{0, 1, ScrollUnit::px, P::begin}, {pixels(0, 0, 0, 3), pixels(-1, 0, 1, 0)}}},
         {0, 0, false});
    play("momentum end without a glide keeps the remainders",
         {{{0.5, 0.5, ScrollUnit::px, {}}, {}}, {{9, 9, ScrollUnit::px, P::momentumEnd}, {}}}, {-0.5, -0.5, false});
    play("a huge delta", {{{0, -5'000'000, ScrollUnit::line, {}}, {lines(1'000'000)}}}, {0, 0, false});
}

TEST(ScrollPlanner, NonFiniteDeltasPlanNothingAndKeepTheState) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (auto phase : {std::optional<P>{}, std::optional<P>{P::begin}, std::optional<P>{P::end},
                       std::optional<P>{P::momentumEnd}}) {
        ScrollPlanner planner;
        planner.plan(0, 0.5, ScrollUnit::px, {});
        // Leaves a glide running, so a phase that wrongly reset the planner would show in the
        // comparison.
        planner.plan(0, 3, ScrollUnit::px, P::momentum);
        const ScrollPlanner before = planner;
        // One bad axis is enough to refuse the whole message, even when the other is finite.
        for (auto [dx, dy] : {std::pair{nan, 1.0}, std::pair{1.0, inf}, std::pair{-inf, nan}}) {
            EXPECT_EQ(planner.plan(dx, dy, ScrollUnit::px, phase).count, 0u);
            EXPECT_EQ(planner, before);
        }
    }
}

}  // namespace
}  // namespace kestrune
