/*
 * Checks how a requested display number is resolved against the listed displays, and which numbers
 * are tried, in which order, when there is no list to go by.
 */
#include "core/Media/Video/DisplaySelection.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using DisplaySelection::Result;

TEST(DisplaySelection, ResolvesRequestedPrimaryOrFirst) {
    struct Case {
        int64_t requested;
        std::vector<int64_t> available;
        std::optional<int64_t> primary;
        std::optional<Result> expected;
    };
    // The flag in Result is true when the answer is a replacement for the requested display. An
    // empty list gives no result, even when a primary is named.
    const Case cases[] = {
        {2, {1, 2}, 1, Result{2, false}},        // the requested display exists
        {5, {1, 3}, 1, Result{1, true}},         // missing: the primary
        {5, {1, 3}, 7, Result{1, true}},         // primary not listed either: the first listed
        {5, {3, 1}, std::nullopt, Result{3, true}},
        {1, {}, 1, std::nullopt},                // nothing listed
        {1, {}, std::nullopt, std::nullopt},
        {0, {2}, 2, Result{2, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DisplaySelection::resolve(c.requested, c.available, c.primary), c.expected)
            << "requested " << c.requested;
    }
}

// The order is the requested number, the primary, then 1, 2 and 3, where a repeated number keeps
// its first place: (0, 2) drops the 0 and gives 2, 1, 3.
TEST(DisplaySelection, LegacyCandidatesKeepOrderAndDropDuplicatesAndNonPositive) {
    using V = std::vector<int64_t>;
    EXPECT_EQ(DisplaySelection::legacyCandidates(5, 1), (V{5, 1, 2, 3}));
    EXPECT_EQ(DisplaySelection::legacyCandidates(0, 2), (V{2, 1, 3}));
    EXPECT_EQ(DisplaySelection::legacyCandidates(-4, 0), (V{1, 2, 3}));
    EXPECT_EQ(DisplaySelection::legacyCandidates(3, 3), (V{3, 1, 2}));
}

}  // namespace
}  // namespace kestrune
