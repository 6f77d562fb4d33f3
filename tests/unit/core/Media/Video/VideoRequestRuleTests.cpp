/*
 * Checks how a requested streaming configuration is turned into one that can be served. Each row
 * goes through VideoRequestRule::apply, which returns either a configuration with an empty refusal
 * or no configuration and a text. Sizes, frame rates and bitrates outside the range are adjusted,
 * while a side of zero or less is refused.
 */
#include "core/Media/Video/VideoRequestRule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kestrune {
namespace {

using C = ScreenStreamer::Config;

TEST(VideoRequestRule, RequestsAreBroughtIntoWhatCanStream) {
    struct Case {
        const char* what;
        C requested;
        C served;
    };
    constexpr int64_t huge = std::numeric_limits<int64_t>::max();
    // Sides above 4096 are scaled together: 1000x5000 shrinks by 4096/5000 to 819.2, then to the
    // even 818. Sides below 64 are raised afterwards, so the shape is lost when one side is
    // extreme. Frame rates end between 1 and 60 and bitrates between 100 and 100000. The huge side
    // would overflow int64_t if multiplied by 4096.
    const Case cases[] = {
        {"in range: unchanged", C{2, 1280, 720, 30, 8000, false}, C{2, 1280, 720, 30, 8000, false}},
        {"the edges of the range", C{1, 64, 4096, 1, 100, true}, C{1, 64, 4096, 1, 100, true}},
        {"larger than the display is served", C{1, 3840, 2160, 60, 20000, true}, C{1, 3840, 2160, 60, 20000, true}},
        {"odd sides round down", C{1, 641, 361, 30, 8000, true}, C{1, 640, 360, 30, 8000, true}},
        {"above 4096 keeps its shape", C{1, 8192, 4320, 30, 8000, true}, C{1, 4096, 2160, 30, 8000, true}},
        {"tall above 4096", C{1, 1000, 5000, 30, 8000, true}, C{1, 818, 4096, 30, 8000, true}},
        {"a side scaled below the least", C{1, huge, 1000, 30, 8000, true}, C{1, 4096, 64, 30, 8000, true}},
        {"tiny sides grow to the least", C{1, 1, 3, 30, 8000, true}, C{1, 64, 64, 30, 8000, true}},
        {"fps above capture", C{1, 1280, 720, 120, 8000, true}, C{1, 1280, 720, 60, 8000, true}},
        {"fps 0", C{1, 1280, 720, 0, 8000, true}, C{1, 1280, 720, 1, 8000, true}},
        {"fps negative", C{1, 1280, 720, -30, 8000, true}, C{1, 1280, 720, 1, 8000, true}},
        {"bitrate 0", C{1, 1280, 720, 30, 0, true}, C{1, 1280, 720, 30, 100, true}},
        {"bitrate 50", C{1, 1280, 720, 30, 50, true}, C{1, 1280, 720, 30, 100, true}},
        {"bitrate negative", C{1, 1280, 720, 30, -5, true}, C{1, 1280, 720, 30, 100, true}},
        {"bitrate 200000", C{1, 1280, 720, 30, 200000, true}, C{1, 1280, 720, 30, 100000, true}},
        {"all at once", C{0, 3840, 2161, 120, 200000, true}, C{0, 3840, 2160, 60, 100000, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = VideoRequestRule::apply(c.requested);
        ASSERT_TRUE(outcome.config) << outcome.refusal;
        EXPECT_EQ(*outcome.config, c.served);
        EXPECT_EQ(outcome.refusal, "");
    }
}

TEST(VideoRequestRule, SizesThatAreNotPositiveAreRefused) {
    // The lowest value has no positive counterpart in int64_t, so negating it would overflow; the
    // text must still show it in full. A side of 0 is refused and not raised to 64 as a side of 1
    // is.
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    const std::pair<C, const char*> cases[] = {
        {C{1, 0, 720, 30, 8000, true}, "video size 0x720 is not a positive size"},
        {C{1, 1280, 0, 30, 8000, true}, "video size 1280x0 is not a positive size"},
        {C{1, -1280, 720, 30, 8000, true}, "video size -1280x720 is not a positive size"},
        {C{1, 1280, lowest, 30, 8000, true}, "video size 1280x-9223372036854775808 is not a positive size"},
    };
    for (const auto& [requested, refusal] : cases) {
        const auto outcome = VideoRequestRule::apply(requested);
        EXPECT_FALSE(outcome.config);
        EXPECT_EQ(outcome.refusal, refusal);
    }
}

}  // namespace
}  // namespace kestrune
