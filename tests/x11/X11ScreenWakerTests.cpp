// Waking the screen on a private Xvfb: the screen saver is reset and monitors that DPMS switched off
// come back on.
#include "platform/linux/X11/X11ScreenWaker.h"
#include "tests/fixtures/env/X11ServerTest.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

class X11ScreenWakerTest : public testing::X11ServerTest {};

TEST_F(X11ScreenWakerTest, WakeResetsTheScreenSaverAndForcesSwitchedOffMonitorsOn) {
    Display* display = XOpenDisplay(server->displayName().c_str());
    ASSERT_NE(display, nullptr);
    int eventBase = 0, errorBase = 0;
    // DPMS is an optional extension, and DPMSCapable is asked only once the extension is known to
    // exist. The flag also picks the result expected below: forcedOn, or absent.
    const bool dpms = DPMSQueryExtension(display, &eventBase, &errorBase) && DPMSCapable(display);
    if (dpms) {
        DPMSEnable(display);
        DPMSForceLevel(display, DPMSModeOff);
    }
    XForceScreenSaver(display, ScreenSaverActive);
    XSync(display, False);
    XScreenSaverInfo* saver = XScreenSaverAllocInfo();
    ASSERT_NE(saver, nullptr);
    ASSERT_TRUE(XScreenSaverQueryInfo(display, DefaultRootWindow(display), saver));
    // Guards the later check: if the saver had never come on, finding it off after wake() would
    // prove nothing.
    ASSERT_EQ(saver->state, ScreenSaverOn);

    const auto result = X11ScreenWaker(server->displayName()).wake();
    EXPECT_TRUE(result.screenSaverReset);
    EXPECT_TRUE(result.failure.empty()) << result.failure;
    ASSERT_TRUE(XScreenSaverQueryInfo(display, DefaultRootWindow(display), saver));
    EXPECT_EQ(saver->state, ScreenSaverOff);
    XFree(saver);
    if (dpms) {
        EXPECT_EQ(result.dpms, X11ScreenWaker::Dpms::forcedOn);
        CARD16 level = 0;
        BOOL enabled = False;
        ASSERT_TRUE(DPMSInfo(display, &level, &enabled));
        EXPECT_EQ(level, DPMSModeOn);
        // With DPMS switched off there is nothing to force.
        DPMSDisable(display);
        // Xlib buffers requests. The waker gets only the display name, not this connection, so
        // without the sync it could look before the server has handled DPMSDisable and still find
        // DPMS enabled.
        XSync(display, False);
        EXPECT_EQ(X11ScreenWaker(server->displayName()).wake().dpms, X11ScreenWaker::Dpms::disabled);
    } else {
        EXPECT_EQ(result.dpms, X11ScreenWaker::Dpms::absent);
    }
    XCloseDisplay(display);
}

TEST(X11ScreenWaker, WithoutADisplayItSaysSo) {
    // A plain TEST, so the fixture starts no server for it. The bad display name must come back as
    // a failure text in the result, with the reset flag left false.
    const auto result = X11ScreenWaker(":9999").wake();
    EXPECT_FALSE(result.screenSaverReset);
    EXPECT_EQ(result.failure, "no X display");
}

}  // namespace
}  // namespace kestrune
