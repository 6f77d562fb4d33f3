// The approval panel on a real X server with a window manager (private Xvfb + openbox): it comes up
// above the window the user is typing in without taking the focus, keys typed there never reach it,
// and a real pointer click on Allow gives exactly one decision.
#include "app/tray/access/ApprovalPanel.h"
#include "app/tray/access/ApprovalPanelController.h"
#include "app/tray/access/ApprovalView.h"
#include "tests/fixtures/env/X11WindowManagerTest.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::runProgram;
using testing::X11AppWindow;

using Decisions = std::vector<std::pair<int64_t, bool>>;

class ApprovalPanelX11Test : public testing::X11WindowManagerTest {
protected:
    static void SetUpTestSuite() {
        X11WindowManagerTest::SetUpTestSuite();
        if (!server) return;
        qputenv("DISPLAY", QByteArray::fromStdString(display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
        X11WindowManagerTest::TearDownTestSuite();
    }
    void TearDown() override {
        controller.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    int xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), {"env", "DISPLAY=" + display(), "xdotool"});
        return runProgram(args, 10s).status;
    }
    // A window of another program that has the focus, as a terminal the user types in would.
    std::unique_ptr<X11AppWindow> focusedWindow() {
        auto window = X11AppWindow::create(display(), {"typing", "Typing", {}});
        if (!window) return nullptr;
        xdotool({"windowactivate", "--sync", std::to_string(window->window())});
        if (!testing::pollUntil([&] { return X11AppWindow::activeWindow(display()) == window->window(); }))
            return nullptr;
        return window;
    }
    // Lets the event loop run for a while: the window manager acts (or not) on a shown window.
    static void runEventsFor(std::chrono::milliseconds span) {
        QTest::qWait(static_cast<int>(span.count()));
    }

    inline static QApplication* app = nullptr;
    inline static int argc = 1;
    inline static char name[16] = "approval-x11";
    inline static char* argv[2] = {name, nullptr};

    Decisions decisions;
    ApprovalPanelController controller{[this](int64_t id, bool allow) { decisions.emplace_back(id, allow); }};
};

TEST_F(ApprovalPanelX11Test, ComesUpOnTopWithoutTakingTheFocusAndTypingElsewhereNeverDecides) {
    auto typing = focusedWindow();
    ASSERT_NE(typing, nullptr);
    controller.show(ApprovalRequest{1, "Pixel 8", std::string("482913"), true});
    ApprovalPanel* panel = controller.panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    ASSERT_TRUE(testing::pollUntil([&] {
        QCoreApplication::processEvents();
        return X11AppWindow::listed(display(), panel->winId());
    }));
    runEventsFor(300ms);
    EXPECT_EQ(X11AppWindow::activeWindow(display()), typing->window());
    EXPECT_FALSE(panel->isActiveWindow());

    // Above other windows, by the window manager's own reckoning.
    auto state = testing::commandOutput("xprop -display " + display() + " -id " + std::to_string(panel->winId()) +
                                        " _NET_WM_STATE");
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;

    // The reviewer's picture of the panel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->view()->allowButton()->isEnabled(); }, 5000));
    QDir().mkpath(KESTRUNE_BIN_DIR "/../screenshots");
    EXPECT_TRUE(panel->grab().save(KESTRUNE_BIN_DIR "/../screenshots/approval-panel.png"));

    // The user goes on typing in their window, Return and Escape included.
    EXPECT_EQ(xdotool({"type", "--delay", "5", "make install"}), 0);
    EXPECT_EQ(xdotool({"key", "Return", "KP_Enter", "space", "Escape", "Tab", "Return"}), 0);
    runEventsFor(300ms);
    EXPECT_TRUE(decisions.empty());
    EXPECT_EQ(controller.requestId(), 1);
    EXPECT_EQ(X11AppWindow::activeWindow(display()), typing->window());
}

TEST_F(ApprovalPanelX11Test, AClickOnAllowGivesExactlyOneTrueDecision) {
    auto typing = focusedWindow();
    ASSERT_NE(typing, nullptr);
    controller.show(ApprovalRequest{2, "Pixel 8", std::string("482913"), true});
    ApprovalPanel* panel = controller.panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    QPushButton* allow = panel->view()->allowButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return allow->isEnabled(); }, 5000));
    // Where the window manager finally put it.
    runEventsFor(200ms);
    QPoint target = allow->mapToGlobal(allow->rect().center());
    EXPECT_EQ(xdotool({"mousemove", "--sync", std::to_string(target.x()), std::to_string(target.y()), "click", "1"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !decisions.empty(); }, 5000));
    // A second click where Allow was finds nothing to decide.
    xdotool({"click", "1"});
    runEventsFor(300ms);
    EXPECT_EQ(decisions, (Decisions{{2, true}}));
    EXPECT_EQ(controller.panel(), nullptr);
}

}  // namespace
}  // namespace kestrune
