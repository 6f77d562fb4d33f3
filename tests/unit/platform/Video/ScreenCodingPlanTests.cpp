#include "platform/Video/ScreenCodingPlan.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The cheaper mode decision only where the rate binds: large or fast streams, or a low rate; a size of
// nothing keeps the preset's.
TEST(ScreenCodingPlan, TheCheaperModeDecisionIsTakenOnlyWhereThePixelsAreShortOfBits) {
    struct Case {
        int width, height, fps, kbps;
        int level;
    };
    const Case cases[] = {
        {1280, 720, 30, 8000, 2},    // 0.29 bits per pixel
        {1920, 1080, 30, 8000, 1},   // 0.13
        {1920, 1080, 60, 8000, 1},   // 0.06
        {1280, 720, 30, 2000, 1},    // 0.07: the rate brought down by a congested link
        {1920, 1080, 30, 20000, 2},  // 0.32
        {0, 0, 30, 8000, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScreenCodingPlan::of(c.width, c.height, c.fps, c.kbps).modeDecisionLevel, c.level)
            << c.width << "x" << c.height << "@" << c.fps << " " << c.kbps << " kbps";
    }
}

}  // namespace
}  // namespace kestrune
