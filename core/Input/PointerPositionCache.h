#pragma once

#include "platform/Input/InputEventPosting.h"

#include <optional>

namespace kestrune {

// The last pointer position the input controller posted, and when (host clock seconds). For a short
// while it is trusted over the live position, so rapid relative moves add up from where the last one
// put the pointer.
struct PointerPositionCache {
    static constexpr double freshness = 0.25;

    std::optional<DesktopPoint> position;
    double postedAt = 0;

    // The cached position while it is younger than freshness, otherwise nothing.
    std::optional<DesktopPoint> fresh(double now) const {
        if (position && now - postedAt < freshness) return position;
        return std::nullopt;
    }
    // The cached position while it is younger than freshness, otherwise the live one.
    DesktopPoint resolve(DesktopPoint live, double now) const { return fresh(now).value_or(live); }
    bool operator==(const PointerPositionCache&) const = default;
};

}  // namespace kestrune
