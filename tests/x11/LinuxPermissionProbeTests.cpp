#include "platform/linux/Permissions/LinuxPermissionProbe.h"
#include "tests/fixtures/env/ScopedVariable.h"
#include "tests/fixtures/env/X11Helpers.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrune {
namespace {

using testing::ScopedVariable;

constexpr auto G = PermissionStatus::granted;
constexpr auto N = PermissionStatus::needed;

// The screen and input probes under the X sessions a desktop can be in: the test services' Xvfb, an X
// server started without XTEST, a Wayland session without X, no display at all and a display that is
// not there.
TEST(LinuxPermissionProbe, ScreenAndInputFollowTheXServer) {
    ASSERT_FALSE(testing::testDisplayName().empty()) << "these tests need $DISPLAY";
    auto withoutXTest = testing::X11TestServer::start(640, 480, false);
    ASSERT_NE(withoutXTest, nullptr);

    struct Case {
        std::optional<std::string> display;
        std::optional<std::string> wayland;
        PermissionReading screen, input;
    };
    const std::string noDisplay = "there is no X display (DISPLAY is not set)";
    const std::string wayland = "this is a Wayland session without an X display: sign in to an X11 session";
    const Case cases[] = {
        {testing::testDisplayName(), std::nullopt, {G, ""}, {G, ""}},
        {withoutXTest->displayName(), std::nullopt, {G, ""},
         {N, "the X server has no XTEST extension, so input cannot be posted"}},
        {std::nullopt, "wayland-0", {N, wayland}, {N, wayland}},
        {"", "", {N, noDisplay}, {N, noDisplay}},
        {std::nullopt, std::nullopt, {N, noDisplay}, {N, noDisplay}},
        {":4093", std::nullopt, {N, "cannot open the X display :4093"}, {N, "cannot open the X display :4093"}},
    };
    LinuxPermissionProbe probe;
    for (const auto& c : cases) {
        ScopedVariable display("DISPLAY", c.display);
        ScopedVariable waylandDisplay("WAYLAND_DISPLAY", c.wayland);
        const auto label = c.display.value_or("(unset)");
        EXPECT_EQ(probe.screenRecording(), c.screen) << label;
        EXPECT_EQ(probe.accessibility(), c.input) << label;
    }
}

}  // namespace
}  // namespace kestrune
