#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrune {

// Which display a video request gets: the requested one when it exists, otherwise the primary display,
// otherwise the first one listed. Pure.
namespace DisplaySelection {

struct Result {
    int64_t displayId = 0;
    bool isFallback = false;  // the chosen display is not the requested one
    bool operator==(const Result&) const = default;
};

// The display to capture among `available` (in listing order), or nothing when none is listed.
std::optional<Result> resolve(int64_t requested, const std::vector<int64_t>& available,
                              std::optional<int64_t> primary);

// The ids to probe, in order, when no display is listed: requested, primary, 1, 2, 3, keeping only ids
// above 0 and each id once (first occurrence).
std::vector<int64_t> legacyCandidates(int64_t requested, int64_t primary);

}  // namespace DisplaySelection

}  // namespace kestrune
