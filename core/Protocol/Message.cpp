/*
 * Maps scroll units, scroll phases and messages to their wire names, and phase names back to
 * phases.
 */
#include "core/Protocol/Message.h"

#include <array>

namespace kestrune {

namespace {

// The position is the enumerator's value and is cast both ways below, so the order must match
// ScrollPhase.
constexpr std::array<std::string_view, 5> scrollPhaseNames = {"begin", "change", "end", "momentum",
                                                              "momentumEnd"};

}  // namespace

std::string_view rawValue(ScrollUnit unit) { return unit == ScrollUnit::px ? "px" : "line"; }

std::string_view rawValue(ScrollPhase phase) { return scrollPhaseNames[static_cast<size_t>(phase)]; }

std::optional<ScrollPhase> scrollPhaseFromRaw(std::string_view raw) {
    for (size_t i = 0; i < scrollPhaseNames.size(); ++i) {
        if (scrollPhaseNames[i] == raw) {
            return static_cast<ScrollPhase>(i);
        }
    }
    return std::nullopt;
}

// For an unknown message the view points into the message itself and must not outlive it; the
// other names are static.
std::string_view typeName(const Message& message) {
    return std::visit(
        [](const auto& m) -> std::string_view {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, msg::Unknown>) {
                return m.type;
            } else {
                return T::wireType;
            }
        },
        message);
}

}  // namespace kestrune
