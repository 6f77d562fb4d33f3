/*
 * Pins the exact text the capture self-test writes to its log. Functions from the selftest
 * namespace get plain values and return a string, or a bool for the damage ticks, so a test is a
 * call beside a literal and needs no fakes. Beyond the wording, the cases fix the order of
 * statuses, the whole-number figures of the polling step and the ticks that are logged.
 */
#include "core/App/CaptureSelfTestLines.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrune {
namespace {

using namespace selftest;

TEST(CaptureSelfTestLines, EachLineAsTheTraceShowsIt) {
    // The polling figures are cut to whole numbers: 100 pictures in 3 s give 33 fps, and 1234.9 ms
    // over 100 pictures gives a mean of 12 ms.
    const struct {
        std::string line;
        std::string expected;
    } cases[] = {
        {preflight(true, false), "sck-selftest: preflight=true postEvent=false"},
        {preflight(false, true), "sck-selftest: preflight=false postEvent=true"},
        {contentFailed(), "sck-selftest: shareable content FAILED"},
        {display(2, 2560, 1440), "sck-selftest display: id=2 2560x1440"},
        {noDisplays(), "sck-selftest: no displays"},
        {screenshotOk(1920, 1080), "sck-selftest A: screenshot OK 1920x1080"},
        {screenshotFailed("display 1 could not be read"), "sck-selftest A: screenshot FAILED: display 1 could not be read"},
        {streamFrames("B-stock-d2", 118), "sck-selftest B-stock-d2: frames=118"},
        {streamFailed("C-prod", "cannot open the X display"), "sck-selftest C-prod: FAILED: cannot open the X display"},
        {streamStopped("D-window", "connection lost"), "sck-selftest D-window: stopped: connection lost"},
        {tapInitFailed(), "sck-selftest E: XGetImage stream init FAILED"},
        {tapStartFailed("display 1 not found"), "sck-selftest E: start err=display 1 not found"},
        {tapFrames(91, {{"0", 87}, {"1", 4}}), "sck-selftest E: XGetImage stream frames=91 statuses=[(\"0\", 87), (\"1\", 4)]"},
        {tapFrames(0, {}), "sck-selftest E: XGetImage stream frames=0 statuses=[]"},
        {pollFailed("display 1 could not be read"), "sck-selftest F: FAILED: display 1 could not be read"},
        {pollSummary(100, 3, 1234.9, 1920, 1080), "sck-selftest F: screenshot-poll 100 in 3s (33 fps), mean 12 ms, size 1920x1080"},
        {pollSummary(0, 3, 0, 0, 0), "sck-selftest F: screenshot-poll 0 in 3s (0 fps), mean 0 ms, size 0x0"},
        {streamerFailed("no displays"), "sck-selftest G: FAILED: no displays"},
        {streamerFrames(181, true), "sck-selftest G: ScreenStreamer frames=181 firstKey=true"},
        {streamerFrames(0, false), "sck-selftest G: ScreenStreamer frames=0 firstKey=false"},
        {damageLabel(0), "sck-damage 0"},
        {damageTick(26), "damage tick 26 alive"},
        {done(), "sck-selftest: done"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
}

TEST(CaptureSelfTestLines, StatusesGoLargestCountFirstAndTiesByStatus) {
    EXPECT_EQ(statusList({{"0", 3}, {"1", 40}, {"3", 1}}), "[(\"1\", 40), (\"0\", 3), (\"3\", 1)]");
    // Equal counts fall back to the status itself, so 0 leads although 1 was passed first.
    EXPECT_EQ(statusList({{"1", 2}, {"0", 2}}), "[(\"0\", 2), (\"1\", 2)]");
    EXPECT_EQ(statusList({{"2", 5}}), "[(\"2\", 5)]");
}

TEST(CaptureSelfTestLines, PollingMeanIsTruncatedAndSafeWithoutPictures) {
    // 29.99 / 3 is 9.996…, which rounding would turn into 10.
    EXPECT_EQ(pollSummary(3, 3, 29.99, 640, 480), "sck-selftest F: screenshot-poll 3 in 3s (1 fps), mean 9 ms, size 640x480");
    // With no pictures the total is divided by one instead of zero, so 17.5 ms shows as 17.
    EXPECT_EQ(pollSummary(0, 3, 17.5, 0, 0), "sck-selftest F: screenshot-poll 0 in 3s (0 fps), mean 17 ms, size 0x0");
    // Converting infinity to an integer is undefined in C++, so a mean that is not finite has to
    // come out as 0.
    EXPECT_EQ(pollSummary(1, 3, std::numeric_limits<double>::infinity(), 1, 1),
              "sck-selftest F: screenshot-poll 1 in 3s (0 fps), mean 0 ms, size 1x1");
}

TEST(CaptureSelfTestLines, DamageTicksAreLoggedEveryTwentyFifthFromTheFirst) {
    std::vector<int64_t> logged;
    // Stopping at 80 takes in four logged ticks; the next one would be 76 + 25 = 101.
    for (int64_t tick = 1; tick <= 80; ++tick) {
        if (damageTickLogged(tick)) logged.push_back(tick);
    }
    EXPECT_EQ(logged, (std::vector<int64_t>{1, 26, 51, 76}));
}

}  // namespace
}  // namespace kestrune
