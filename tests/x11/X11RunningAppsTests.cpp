#include "platform/linux/X11/X11RunningApps.h"
#include "core/Apps/RunningAppsMonitor.h"
#include "platform/Crypto/Base64.h"
#include "platform/Image/PngCodec.h"
#include "tests/fixtures/env/X11AppWindow.h"
#include "tests/fixtures/env/X11WindowManagerTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <unistd.h>

namespace kestrune {
namespace {

using testing::X11AppWindow;

class X11RunningAppsTest : public testing::X11WindowManagerTest {
protected:
    void SetUp() override {
        X11WindowManagerTest::SetUp();
        folder = std::filesystem::temp_directory_path() / ("kestrune-apps-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "org.example.Editor.desktop")
            << "[Desktop Entry]\nType=Application\nName=Text Editor\nStartupWMClass=EditorWin\n";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::unique_ptr<X11RunningApps> source() {
        return std::make_unique<X11RunningApps>(display(), std::make_unique<DesktopEntryIndex>(
                                                               std::vector<std::filesystem::path>{folder}));
    }
    std::unique_ptr<X11AppWindow> window(const X11AppWindow::Options& options) {
        auto made = X11AppWindow::create(display(), options);
        EXPECT_TRUE(made);
        if (made) {
            EXPECT_TRUE(testing::pollUntil([&] { return X11AppWindow::listed(display(), made->window()); }))
                << options.className;
        }
        return made;
    }

    std::filesystem::path folder;
};

TEST_F(X11RunningAppsTest, ListsRegularAppsNamedByTheirDesktopEntryWithIcons) {
    auto mail = window({"mail", "Mail", {}});
    auto editor = window({"editor", "EditorWin", X11AppWindow::solidIcon(32, 0xFF0000FFul)});
    auto panel = window({"panel", "Panel", {}, true});
    // A tool window is not an app's; a type of some window manager's own, then normal, is.
    auto tool = window({"tool", "Tool", {}, false, {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_NORMAL"}});
    auto own = window({"own", "Own", {}, false, {"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_WINDOW_TYPE_NORMAL"}});
    // A hostile icon: a header that claims far more pixels than the property holds.
    auto hostile = window({"liar", "Liar", {60000, 60000, 0xFFFFFFFFul, 0xFFFFFFFFul}});
    auto apps = source();

    const auto list = apps->regularApps();
    std::vector<std::string> ids;
    for (const auto& app : list) ids.push_back(app.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"Mail", "org.example.Editor", "Own", "Liar"}));
    EXPECT_EQ(list[0].name, "Mail");
    EXPECT_EQ(list[1].name, "Text Editor");

    auto png = apps->iconPng("org.example.Editor");
    ASSERT_TRUE(png);
    auto image = PngCodec::decode(*png, 1u << 20);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64u);
    EXPECT_EQ(image->height, 64u);
    EXPECT_EQ(image->pixels[2], 255);  // blue
    // The window manager may put its own icon on windows that have none (or a broken one): whatever is
    // there is read within bounds and comes out as a 64x64 picture or not at all.
    for (const char* id : {"Mail", "Liar"}) {
        if (auto other = apps->iconPng(id)) {
            auto decoded = PngCodec::decode(*other, 1u << 20);
            ASSERT_TRUE(decoded) << id;
            EXPECT_EQ(decoded->width, 64u) << id;
        }
    }
    EXPECT_FALSE(apps->iconPng("Panel"));  // not a listed app

    // A dialog of the editor has the focus: the editor is the front app, and the dialog no app of its own.
    auto dialog = window({"editor", "EditorWin", {}, false, {"_NET_WM_WINDOW_TYPE_DIALOG"}});
    ASSERT_TRUE(testing::pollUntil([&] { return X11AppWindow::activeWindow(display()) == dialog->window(); }));
    EXPECT_EQ(apps->frontmostId(), std::optional<std::string>("org.example.Editor"));
    EXPECT_EQ(apps->regularApps().size(), 4u);

    // A window that vanishes is simply gone from the next answers.
    const auto mailWindow = mail->window();
    mail.reset();
    ASSERT_TRUE(testing::pollUntil([&] { return !X11AppWindow::listed(display(), mailWindow); }));
    EXPECT_EQ(apps->regularApps().size(), 3u);
    EXPECT_FALSE(apps->activate("Mail"));
}

TEST_F(X11RunningAppsTest, ActivationByIdReordersTheListAfterOneDebouncedChange) {
    auto editor = window({"editor", "EditorWin", {}});
    auto mail = window({"mail", "Mail", {}});
    auto queue = std::make_shared<SerialQueue>("test.main");
    std::shared_ptr<RunningAppsMonitor> monitor;
    std::atomic<int> changes{0};
    std::promise<void> changed;
    queue->sync([&] {
        monitor = RunningAppsMonitor::create(std::shared_ptr<RunningAppsSource>(source()), queue);
        monitor->onChange = [&] {
            if (changes++ == 0) changed.set_value();
        };
    });
    std::vector<AppEntry> before;
    queue->sync([&] { before = monitor->snapshot(); });
    ASSERT_EQ(before.size(), 2u);
    EXPECT_TRUE(before[0].active);
    EXPECT_EQ(before[0].id, "Mail");  // the newest window has the focus

    bool activated = false;
    queue->sync([&] { activated = monitor->activate("org.example.Editor"); });
    EXPECT_TRUE(activated);
    EXPECT_TRUE(testing::pollUntil([&] { return X11AppWindow::activeWindow(display()) == editor->window(); }));
    ASSERT_EQ(changed.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::vector<AppEntry> after;
    queue->sync([&] {
        after = monitor->snapshot();
        EXPECT_EQ(monitor->mru().order.front(), "org.example.Editor");
    });
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], (AppEntry{"org.example.Editor", "Text Editor", true}));
    EXPECT_EQ(after[1], (AppEntry{"Mail", "Mail", false}));
    bool unknown = true;
    queue->sync([&] { unknown = monitor->activate("not.running"); });
    EXPECT_FALSE(unknown);
    queue->sync([&] { monitor.reset(); });
}

TEST_F(X11RunningAppsTest, FortyOneAppsGiveFortyEntries) {
    std::vector<std::unique_ptr<X11AppWindow>> windows;
    for (int i = 0; i < 41; ++i) {
        const auto name = "App" + std::to_string(i);
        windows.push_back(X11AppWindow::create(display(), {name, name, {}}));
        ASSERT_TRUE(windows.back());
    }
    ASSERT_TRUE(testing::pollUntil([&] { return X11AppWindow::listed(display(), windows.back()->window()); }));
    auto queue = std::make_shared<SerialQueue>("test.main");
    std::vector<AppEntry> list;
    queue->sync([&] {
        auto monitor = RunningAppsMonitor::create(std::shared_ptr<RunningAppsSource>(source()), queue);
        list = monitor->snapshot();
    });
    ASSERT_EQ(list.size(), 40u);
    // Only the front app may be active, and it comes first.
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_FALSE(list[i].active);
}

}  // namespace
}  // namespace kestrune
