/*
 * Checks the numbered monitor list that X11DisplayListing builds from an X server. The fixture's
 * server starts with one 1920x1080 monitor, and two tests put a second one on top through
 * X11ExtraMonitor. Ids follow the list order from 1, with a primary monitor ahead of the rest. The
 * last test names a display where no server answers, so it does without the fixture.
 */
#include "platform/linux/X11/X11DisplayListing.h"
#include "platform/linux/X11/X11ScreenImageCapture.h"
#include "tests/fixtures/env/X11Helpers.h"
#include "tests/fixtures/env/X11ServerTest.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using testing::X11ExtraMonitor;

class X11DisplayListingTest : public testing::X11ServerTest {};

TEST_F(X11DisplayListingTest, OneMonitorIsDisplayOne) {
    X11DisplayListing listing(server->displayName());
    const auto displays = listing.displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].id, 1);
    EXPECT_EQ(displays[0].x, 0);
    EXPECT_EQ(displays[0].y, 0);
    EXPECT_EQ(displays[0].width, 1920);
    EXPECT_EQ(displays[0].height, 1080);
    EXPECT_EQ(displays[0].scale, 1.0);
}

TEST_F(X11DisplayListingTest, AddedMonitorAppearsAsDisplayTwoAndGoesAgain) {
    X11DisplayListing listing(server->displayName());
    {
        // The monitor lives as long as this handle: leaving the block takes it off the server,
        // which the check after the block relies on.
        auto extra = X11ExtraMonitor::add(server->displayName(), "KESTRUNE-RIGHT", 960, 0, 960, 540);
        ASSERT_NE(extra, nullptr);
        const auto displays = listing.displays();
        ASSERT_EQ(displays.size(), 2u);
        EXPECT_EQ(displays[0].id, 1);
        EXPECT_EQ(displays[0].width, 1920);
        EXPECT_EQ(displays[1].id, 2);
        EXPECT_EQ(displays[1].name, "KESTRUNE-RIGHT");
        EXPECT_EQ(displays[1].x, 960);
        EXPECT_EQ(displays[1].y, 0);
        EXPECT_EQ(displays[1].width, 960);
        EXPECT_EQ(displays[1].height, 540);
    }
    // The same listing object is asked again, so displays() must query the server anew and not
    // repeat the two entries from before.
    EXPECT_EQ(listing.displays().size(), 1u);
}

TEST_F(X11DisplayListingTest, PrimaryMonitorComesFirst) {
    // A monitor marked primary takes id 1 whatever the server's order.
    auto extra = X11ExtraMonitor::add(server->displayName(), "KESTRUNE-LEFT", 0, 0, 640, 480, /*primary=*/true);
    ASSERT_NE(extra, nullptr);
    X11DisplayListing listing(server->displayName());
    const auto displays = listing.displays();
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].id, 1);
    EXPECT_TRUE(displays[0].primary);
    EXPECT_EQ(displays[0].name, "KESTRUNE-LEFT");
    EXPECT_EQ(displays[1].id, 2);
    // The 1920-wide monitor that is id 1 when alone moves to id 2 here.
    EXPECT_EQ(displays[1].width, 1920);
}

TEST(X11DisplayListingNoServer, UnreachableDisplayGivesEmptyListAndNoCapture) {
    X11DisplayListing listing(":4711");
    EXPECT_TRUE(listing.displays().empty());
    X11ScreenImageCapture capture(":4711");
    EXPECT_FALSE(capture.captureAccessible());
    EXPECT_EQ(capture.capture(1), nullptr);
}

}  // namespace
}  // namespace kestrune
