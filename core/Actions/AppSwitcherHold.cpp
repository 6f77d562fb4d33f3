/*
 * Turns the phases of an app switch into key strokes, with one bit of state: whether Command is
 * down. apply changes nothing itself, so the caller must keep the returned state and pass the next
 * event to that one.
 */
#include "core/Actions/AppSwitcherHold.h"

namespace kestrune {

std::optional<AppSwitcherPhase> appSwitcherPhaseFromText(std::string_view text) {
    if (text == "begin") return AppSwitcherPhase::begin;
    if (text == "next") return AppSwitcherPhase::next;
    if (text == "prev") return AppSwitcherPhase::prev;
    if (text == "commit") return AppSwitcherPhase::commit;
    if (text == "cancel") return AppSwitcherPhase::cancel;
    return std::nullopt;
}

std::pair<AppSwitcherHold, std::vector<SwitcherKey>> AppSwitcherHold::apply(const Event& event) const {
    using K = SwitcherKey;
    // An expired hold ends like a cancel. Escape goes before the release, because the release
    // alone is what commit sends. With nothing held there is no key to let go.
    if (!event.phase || *event.phase == AppSwitcherPhase::cancel) {
        if (!holding) return {{false}, {}};
        return {{false}, {K::escape, K::commandUp}};
    }
    switch (*event.phase) {
    case AppSwitcherPhase::begin:
    case AppSwitcherPhase::next:
        if (holding) return {{true}, {K::tab}};
        return {{true}, {K::commandDown, K::tab}};
    case AppSwitcherPhase::prev:
        if (holding) return {{true}, {K::shiftTab}};
        // Opening with prev sends the same strokes as begin followed by prev.
        return {{true}, {K::commandDown, K::tab, K::shiftTab}};
    case AppSwitcherPhase::commit:
        if (!holding) return {{false}, {}};
        return {{false}, {K::commandUp}};
    case AppSwitcherPhase::cancel: break;
    }
    return {{false}, {}};
}

}  // namespace kestrune
