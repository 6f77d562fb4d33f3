/*
 * Each call to plan() subtracts the new deltas from the remainders, splits both axes, and lets the
 * unit and phase decide which events come out. The branches that carry the fractions store them
 * only after the events are built. With dy = 0.6 sent twice from a zero remainder, the first call
 * leaves -0.6 and no step, and the second reaches -1.2, giving one step of -1 and a remainder of
 * -0.2.
 */
#include "core/Input/ScrollPlanner.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

ScrollPlanner::Split ScrollPlanner::split(double x) {
    // The nudge absorbs rounding error: ten additions of 0.1 give 0.9999999999999999, which would
    // otherwise truncate to 0 instead of 1.
    const double whole = std::trunc(x >= 0 ? x + 1e-9 : x - 1e-9);
    const double limited = std::clamp(whole, double(-maxSteps), double(maxSteps));
    // The unlimited whole part is subtracted, so steps past the limit are dropped and not replayed
    // later: 1500000.25 gives 1000000 steps and 0.25.
    return Split{static_cast<int32_t>(limited), x - whole};
}

ScrollEventPlan ScrollPlanner::plan(double dx, double dy, ScrollUnit unit, std::optional<ScrollPhase> phase) {
    ScrollEventPlan plan;
    if (!std::isfinite(dx) || !std::isfinite(dy)) return plan;
    const Split x = split(remX - dx);
    const Split y = split(remY - dy);
    if (!std::isfinite(x.fraction) || !std::isfinite(y.fraction)) return plan;
    const bool hasSteps = x.steps != 0 || y.steps != 0;
    const bool pixels = unit == ScrollUnit::px;
    auto carry = [&] {
        remX = x.fraction;
        remY = y.fraction;
    };
    auto stepsEvent = [&](int64_t scrollPhase, int64_t momentum) {
        return ScrollEventSpec{y.steps, x.steps, pixels ? 0u : 1u, pixels, scrollPhase, momentum};
    };
    auto still = [](int64_t scrollPhase, int64_t momentum) {
        return ScrollEventSpec{0, 0, 0, true, scrollPhase, momentum};
    };

    if (!pixels || !phase) {
        if (hasSteps) plan.add(stepsEvent(0, 0));
        carry();
        return plan;
    }
    switch (*phase) {
        case ScrollPhase::begin:
            // A new gesture closes running momentum first, the one case that fills both event
            // slots. The began event follows even with zero steps.
            if (momentumActive) plan.add(still(0, ScrollPhaseCode::momentumEnd));
            plan.add(stepsEvent(ScrollPhaseCode::began, 0));
            carry();
            momentumActive = false;
            break;
        case ScrollPhase::change:
            if (hasSteps) plan.add(stepsEvent(ScrollPhaseCode::changed, 0));
            carry();
            break;
        // The deltas of an end message are discarded along with the remainders, so the next
        // gesture starts from zero.
        case ScrollPhase::end:
            plan.add(still(ScrollPhaseCode::ended, 0));
            remX = 0;
            remY = 0;
            break;
        case ScrollPhase::momentum:
            // Momentum opens with the first message that yields a whole step; smaller ones just
            // accumulate.
            if (hasSteps) {
                plan.add(stepsEvent(0, momentumActive ? ScrollPhaseCode::momentumContinue
                                                      : ScrollPhaseCode::momentumBegin));
                momentumActive = true;
            }
            carry();
            break;
        case ScrollPhase::momentumEnd:
            if (momentumActive) {
                plan.add(still(0, ScrollPhaseCode::momentumEnd));
                remX = 0;
                remY = 0;
                momentumActive = false;
            }
            break;
    }
    return plan;
}

}  // namespace kestrune
