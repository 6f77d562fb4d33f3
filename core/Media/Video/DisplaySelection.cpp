/*
 * Picks a capture display by falling through from the requested id to the primary and then the
 * first listed, and builds a list of ids to probe for when there is no listing.
 */
#include "core/Media/Video/DisplaySelection.h"

#include <algorithm>

namespace kestrune::DisplaySelection {

std::optional<Result> resolve(int64_t requested, const std::vector<int64_t>& available,
                              std::optional<int64_t> primary) {
    const auto contains = [&](int64_t id) { return std::find(available.begin(), available.end(), id) != available.end(); };
    if (contains(requested)) return Result{requested, false};
    if (primary) {
        if (available.empty()) return std::nullopt;
        // A primary that is not listed falls through as well: request 7, primary 9 and displays 4,
        // 5 give 4 as a fallback.
        if (contains(*primary)) return Result{*primary, true};
    }
    if (available.empty()) return std::nullopt;
    return Result{available.front(), true};
}

std::vector<int64_t> legacyCandidates(int64_t requested, int64_t primary) {
    std::vector<int64_t> out;
    // For requested 0 and primary 2 the result is 2, 1, 3.
    for (int64_t id : {requested, primary, int64_t{1}, int64_t{2}, int64_t{3}}) {
        if (id <= 0 || std::find(out.begin(), out.end(), id) != out.end()) continue;
        out.push_back(id);
    }
    return out;
}

}  // namespace kestrune::DisplaySelection
