/*
 * Checks the pointer arithmetic on plain values: which mouse events an action turns into, how a
 * point is kept on a display, and when the last posted position is preferred to the live one.
 * Nothing is posted and no clock is read; held buttons, displays and times are passed in as
 * arguments or set as fields. The tests are mostly tables, with a label or the input printed when
 * a row fails.
 */
#include "core/Input/DisplayClamp.h"
#include "core/Input/MouseEventPlanner.h"
#include "core/Input/PointerPositionCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrune {
namespace {

using MouseEventType::leftDown;
using MouseEventType::leftUp;

constexpr DesktopPoint at{10, 20};

// The current position is fixed at 10,20. Clicks, presses and releases happen there, while a move
// brings its own target.
std::vector<MouseEventSpec> planned(const MouseAction& action, std::vector<int64_t> held = {}) {
    return MouseEventPlanner::plan(action, held, at).toVector();
}

TEST(MouseEventPlanner, ClicksPressesAndReleasesByButton) {
    struct Case {
        const char* name;
        MouseAction action;
        std::vector<MouseEventSpec> events;
    };
    const DesktopPoint p = at;
    // Each expected event lists type, button, click count and point. The count is kept within 1 to
    // 3, so 0 and -5 become 1, while 7 and the largest integer become 3. It is a number carried by
    // one down and one up, not a number of pairs.
    const std::vector<Case> cases = {
        {"left click", mouse::Click{MouseButton::left, 1}, {{leftDown, 0, 1, p}, {leftUp, 0, 1, p}}},
        {"right double", mouse::Click{MouseButton::right, 2}, {{3, 1, 2, p}, {4, 1, 2, p}}},
        {"centre triple", mouse::Click{MouseButton::center, 3}, {{25, 2, 3, p}, {26, 2, 3, p}}},
        {"count 0", mouse::Click{MouseButton::left, 0}, {{leftDown, 0, 1, p}, {leftUp, 0, 1, p}}},
        {"count -5", mouse::Click{MouseButton::left, -5}, {{leftDown, 0, 1, p}, {leftUp, 0, 1, p}}},
        {"count 7", mouse::Click{MouseButton::left, 7}, {{leftDown, 0, 3, p}, {leftUp, 0, 3, p}}},
        {"count max", mouse::Click{MouseButton::left, std::numeric_limits<int64_t>::max()},
         {{leftDown, 0, 3, p}, {leftUp, 0, 3, p}}},
        {"press right", mouse::Press{MouseButton::right}, {{3, 1, 1, p}}},
        {"release centre", mouse::Release{MouseButton::center}, {{26, 2, 1, p}}},
    };
    for (const auto& c : cases) EXPECT_EQ(planned(c.action), c.events) << c.name;
}

TEST(MouseEventPlanner, AMoveDragsTheHeldButtonLeftFirst) {
    // Differs from the current position, so a move that used the wrong one of the two would fail.
    const DesktopPoint to{300, 400};
    struct Case {
        std::vector<int64_t> held;
        MouseEventSpec event;
    };
    // One event per move, whatever is held. The button is picked by rank and not by its place in
    // the list: {1, 0} drags the left, {2, 1} the right, and the centre only when it is alone.
    const std::vector<Case> cases = {
        {{}, {MouseEventType::moved, 0, 0, to}},  // a plain move leaves the click state unset
        {{0}, {MouseEventType::leftDragged, 0, 1, to}},
        {{1, 0}, {MouseEventType::leftDragged, 0, 1, to}},
        {{2, 1}, {MouseEventType::rightDragged, 1, 1, to}},
        {{2}, {MouseEventType::otherDragged, 2, 1, to}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(planned(mouse::Move{to}, c.held), std::vector<MouseEventSpec>{c.event}) << c.held.size();
}

TEST(MouseEventPlanner, ButtonNamesAndCodes) {
    EXPECT_EQ(MouseEventPlanner::button("right"), MouseButton::right);
    // Names must match exactly, and whatever is not "right" becomes left, even "center". An
    // unknown name therefore still presses a button.
    for (const char* name : {"left", "middle", "Right", "", "center"})
        EXPECT_EQ(MouseEventPlanner::button(name), MouseButton::left) << name;
    EXPECT_EQ(MouseEventPlanner::code(MouseButton::left), 0);
    EXPECT_EQ(MouseEventPlanner::code(MouseButton::right), 1);
    EXPECT_EQ(MouseEventPlanner::code(MouseButton::center), 2);
}

TEST(DisplayClamp, KeepsThePointOnTheNearestDisplay) {
    // The displays meet at x 1440, and the second is 180 taller, so a point can be below one and
    // still on the other.
    const std::vector<DisplayRect> two{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
    const std::vector<DisplayRect> one{{0, 0, 1920, 1080}};
    struct Case {
        DesktopPoint in;
        std::vector<DisplayRect> displays;
        DesktopPoint out;
    };
    // Right and bottom edges lie outside: the second display ends at 1440 + 1920 = 3360, so 5000
    // becomes 3359. Only the coordinate that is out of range changes, as with 2000,-50, which
    // keeps its x. In the last row 50 is 10 away from both 60 and 40.
    const std::vector<Case> cases = {
        {{2000, -50}, two, {2000, 0}},
        {{5000, 500}, two, {3359, 500}},
        {{100, 100}, two, {100, 100}},      // on a display: unchanged
        {{1920, 10}, one, {1919, 10}},      // maxX itself is outside
        {{-5, 2000}, one, {0, 1079}},
        {{1440, 950}, two, {1440, 950}},    // below the first, on the second
        {{1440, 1100}, two, {1440, 1079}},
        {{-100, -100}, {}, {-100, -100}},   // no display: unchanged
        // Equal distances: the earlier display wins.
        {{50, 50}, {{60, 0, 10, 100}, {0, 0, 40, 100}}, {60, 50}},
    };
    for (const auto& c : cases) {
        auto out = DisplayClamp::clamp(c.in, c.displays);
        EXPECT_EQ(out, c.out) << c.in.x << "," << c.in.y;
    }
}

TEST(DisplayClamp, NormalisedPositionsMapIntoTheRectangle) {
    const DisplayRect full{0, 0, 1920, 1080};
    const DisplayRect second{1920, 0, 1280, 1024};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x, y;
        DisplayRect rect;
        DesktopPoint out;
    };
    // NaN and both infinities count as the middle, 0.5. Finite values are limited to 0 to 1, so -3
    // gives the left edge and 7 the last row, 1079. The result is then kept one short of the far
    // edge, as 1,1 shows.
    const std::vector<Case> cases = {
        {1, 1, full, {1919, 1079}},  {0, 0, full, {0, 0}},      {0.5, 0.25, full, {960, 270}},
        {nan, 0, full, {960, 0}},    {-inf, inf, full, {960, 540}}, {-3, 7, full, {0, 1079}},
        {0.5, 0.5, second, {2560, 512}},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayClamp::point(c.x, c.y, c.rect), c.out) << c.x << "," << c.y;
}

TEST(DisplayClamp, DisplaysFromTheListing) {
    // The third display has no area. It must not count as active, or a point could be placed on a
    // display with no room for it.
    std::vector<DisplayDescription> listing{{1, 0, 0, 1920, 1080, 1.0, true, "a"},
                                            {2, 1920, 0, 1280, 1024, 1.0, false, "b"},
                                            {3, 0, 0, 0, 0, 1.0, false, "empty"}};
    EXPECT_EQ(DisplayClamp::activeDisplays(listing),
              (std::vector<DisplayRect>{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}));
    EXPECT_EQ(DisplayClamp::bounds(2, listing), (DisplayRect{1920, 0, 1280, 1024}));
    // None of these can be used: 3 is listed but empty, and the others are not in the list. All of
    // them fall back to the main display instead of failing.
    for (int64_t id : std::vector<int64_t>{0, -1, 3, 9, 4294967296}) EXPECT_EQ(DisplayClamp::bounds(id, listing), (DisplayRect{0, 0, 1920, 1080})) << id;
    // Without an id 1 the first display is the main one; without any there is none.
    std::vector<DisplayDescription> onlyEmpty{{5, 10, 10, 0, 0, 1.0, false, "x"}};
    EXPECT_TRUE(DisplayClamp::activeDisplays(onlyEmpty).empty());
    std::vector<DisplayDescription> noMain{{4, 100, 0, 800, 600, 1.0, false, "y"}};
    // The fallback is by position in the list, as this display is not flagged as main.
    EXPECT_EQ(DisplayClamp::bounds(0, noMain), (DisplayRect{100, 0, 800, 600}));
    // Callers must check for an empty rectangle, which is how "no display" is reported.
    EXPECT_TRUE(DisplayClamp::bounds(1, {}).isEmpty());
}

TEST(PointerPositionCache, TheCachedPositionWinsForAQuarterSecond) {
    PointerPositionCache cache;
    const DesktopPoint live{1, 2};
    // Without a cached position the live one is returned, whatever the time.
    EXPECT_EQ(cache.resolve(live, 0.1), live);  // nothing cached yet
    // Position and time are two separate fields and belong together: a new position with an old
    // time would count as stale at once.
    cache.position = DesktopPoint{50, 60};
    cache.postedAt = 10.0;
    EXPECT_EQ(cache.resolve(live, 10.0), (DesktopPoint{50, 60}));
    EXPECT_EQ(cache.resolve(live, 10.249), (DesktopPoint{50, 60}));
    // The end of the window is excluded: at exactly 0.25 after the post the live position is used
    // again, while 0.249 still gives the cached one.
    EXPECT_EQ(cache.resolve(live, 10.25), live);
    EXPECT_EQ(cache.resolve(live, 11.0), live);
}

}  // namespace
}  // namespace kestrune
