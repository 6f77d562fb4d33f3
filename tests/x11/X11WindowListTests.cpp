// Google Test comes before Xlib, whose macros (None...) it would otherwise meet.
#include "tests/fixtures/env/X11ServerTest.h"
#include "tests/fixtures/env/X11WindowManagerTest.h"

#include <gtest/gtest.h>

#include "platform/linux/X11/X11Connection.h"
#include "platform/linux/X11/X11WindowList.h"
#include "tests/fixtures/env/X11Helpers.h"

#include <algorithm>

namespace kestrune {
namespace {

using testing::X11TestWindow;

class X11WindowListTest : public testing::X11ServerTest {};

// Without a window manager the root window's children are the top-level windows; the newest is in front.
TEST_F(X11WindowListTest, TopLevelWindowsComeFrontToBackWithTheirSizes) {
    auto back = X11TestWindow::create(server->displayName(), 10, 10, 640, 480);
    auto front = X11TestWindow::create(server->displayName(), 20, 20, 120, 90);
    ASSERT_TRUE(back && front);

    auto connection = X11Connection::open(server->displayName());
    ASSERT_NE(connection, nullptr);
    const auto windows = X11WindowList::list(*connection);
    const auto at = [&](unsigned long id) {
        return std::find_if(windows.begin(), windows.end(), [id](const auto& w) { return w.id == id; });
    };
    ASSERT_NE(at(back->window()), windows.end());
    ASSERT_NE(at(front->window()), windows.end());
    EXPECT_LT(at(front->window()), at(back->window()));
    EXPECT_EQ(*at(back->window()), (X11WindowList::Entry{back->window(), 640, 480}));
    EXPECT_EQ(*at(front->window()), (X11WindowList::Entry{front->window(), 120, 90}));
}

class X11WindowListManagedTest : public testing::X11WindowManagerTest {};

// With a window manager, its clients are listed (not the frames around them), the newest shown in front.
TEST_F(X11WindowListManagedTest, ClientsComeFromTheWindowManagersStackingOrder) {
    auto older = testing::X11AppWindow::create(display(), {"older", "Older", {}});
    ASSERT_NE(older, nullptr);
    ASSERT_TRUE(testing::pollUntil([&] { return testing::X11AppWindow::listed(display(), older->window()); }));
    auto newer = testing::X11AppWindow::create(display(), {"newer", "Newer", {}});
    ASSERT_NE(newer, nullptr);
    ASSERT_TRUE(testing::pollUntil([&] { return testing::X11AppWindow::listed(display(), newer->window()); }));

    auto connection = X11Connection::open(display());
    ASSERT_NE(connection, nullptr);
    std::vector<X11WindowList::Entry> windows;
    const auto position = [&](unsigned long id) {
        return std::find_if(windows.begin(), windows.end(), [id](const auto& w) { return w.id == id; });
    };
    // The manager restacks the newer window shortly after listing it.
    ASSERT_TRUE(testing::pollUntil([&] {
        windows = X11WindowList::list(*connection);
        return position(older->window()) != windows.end() && position(newer->window()) != windows.end() &&
               position(newer->window()) < position(older->window());
    })) << "the newer window is not in front of the older one";
    EXPECT_EQ(*position(newer->window()), (X11WindowList::Entry{newer->window(), 200, 150}));
}

}  // namespace
}  // namespace kestrune
