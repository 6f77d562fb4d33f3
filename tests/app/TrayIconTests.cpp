#include "app/tray/menu/TrayMenu.h"
#include "app/tray/pairing/PairingDetailsDisclosure.h"
#include "app/tray/pairing/PairingQRCard.h"
#include "app/tray/pairing/PairingWindow.h"
#include "core/App/MenuDescription.h"
#include "core/App/SharingMenuSection.h"
#include "core/Pairing/Pairing.h"
#include "tests/app/QtTestApplication.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/X11Helpers.h"
#include "tests/fixtures/env/X11TrayHost.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrune::tray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path screenshotDir() {
    fs::path dir = fs::path(KESTRUNE_BIN_DIR).parent_path() / "screenshots";
    fs::create_directories(dir);
    return dir;
}

QIcon trayGlyph() {
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawRoundedRect(QRectF(2, 5, 13, 10), 2, 2);
    painter.drawRoundedRect(QRectF(15, 7, 5, 10), 1.5, 1.5);
    painter.end();
    return QIcon(pixmap);
}

MenuSnapshot traySnapshot() {
    MenuSnapshot snapshot;
    snapshot.sessionConnected = true;
    snapshot.phoneName = "Pixel 8";
    snapshot.permissions.screenRecording = PermissionStatus::granted;
    snapshot.permissions.accessibility = PermissionStatus::granted;
    snapshot.onboardingCompleted = true;
    snapshot.transferNote = "Sent notes.txt";
    // The sharing section as the access side builds it: sharing runs, one phone approved.
    const PairedDevice phone{std::string(64, 'a'), "Pixel 8", dateFromReferenceSeconds(788918400.0),
                             dateFromReferenceSeconds(789004800.0)};
    snapshot.sharingSection = SharingMenuSection::rows(SharingSettings::defaults(), {phone},
                                                       SessionServer::ServerState::running(51920),
                                                       [](DeviceDate) { return std::string("1/1/26, 09:00"); });
    return snapshot;
}

// The texts a user sees in the menu, separators as "--".
std::vector<std::string> shownRows(QMenu* menu) {
    std::vector<std::string> rows;
    for (QAction* action : menu->actions()) {
        if (!action->isVisible()) continue;
        rows.push_back(action->isSeparator() ? "--" : action->text().replace("&&", "&").toStdString());
    }
    return rows;
}

// The X window of the tray icon: Qt's own widget for an icon that embeds itself into an X tray.
QWidget* trayIconWidget() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (QByteArray(widget->metaObject()->className()) == "QSystemTrayIconSys") return widget;
    return nullptr;
}

std::string describe(const testing::X11TrayHost& tray, QWidget* widget) {
    if (!widget) return "no tray icon window";
    std::string text = "window " + std::to_string(widget->winId()) + ", ancestors:";
    for (unsigned long ancestor : tray.ancestors(widget->winId())) text += " " + std::to_string(ancestor);
    return text + "; tray " + std::to_string(tray.managerWindow());
}

// Runs in a private X server of its own with a window manager and trayer, so the dock stays off the
// shared test display.
class TrayIconTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = testing::X11TestServer::start(1280, 800).release();
        if (!server_) return;
        ::setenv("DISPLAY", server_->displayName().c_str(), 1);
        windowManager_ = new testing::ChildProcess({"openbox", "--sm-disable"});
        tray_ = testing::X11TrayHost::start(server_->displayName()).release();
        if (tray_) testing::qtTestApplication(false);
    }
    static void TearDownTestSuite() {
        delete tray_;
        delete windowManager_;
        // The application keeps its connection to the display until the program ends; the server stays.
    }

    void SetUp() override {
        if (!server_ || !tray_) GTEST_SKIP() << "no private X server with trayer";
    }

    static inline testing::X11TestServer* server_ = nullptr;
    static inline testing::ChildProcess* windowManager_ = nullptr;
    static inline testing::X11TrayHost* tray_ = nullptr;
};

TEST_F(TrayIconTest, TheIconEmbedsInTheTrayAndAClickOpensTheMenuWithItsRows) {
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));

    TrayMenu menu;
    const MenuSnapshot snapshot = traySnapshot();
    menu.update(snapshot);
    QSystemTrayIcon icon(trayGlyph());
    icon.setToolTip(QStringLiteral("Varno"));
    icon.setContextMenu(menu.menu());
    icon.show();

    QWidget* widget = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            widget = trayIconWidget();
            return widget && tray_->embeds(widget->winId());
        },
        10000))
        << "the icon's window never became a child of the tray: " << describe(*tray_, widget);

    // The icon is in place once the tray has mapped it and stopped moving it (it lays its icons out
    // after embedding them).
    std::optional<testing::X11WindowPlace> place;
    std::optional<testing::X11WindowPlace> last;
    int steady = 0;
    for (int poll = 0; poll < 400 && steady < 4; ++poll) {
        QTest::qWait(50);
        place = testing::windowPlace(server_->displayName(), widget->winId());
        const bool shown = place && place->viewable && place->width > 0;
        steady = shown && place == last ? steady + 1 : 0;
        last = place;
    }
    ASSERT_GE(steady, 4) << (place ? "at " + std::to_string(place->x) + "," + std::to_string(place->y) + " " +
                                         std::to_string(place->width) + "x" + std::to_string(place->height) +
                                         (place->viewable ? " viewable" : " not viewable")
                                   : std::string("gone"))
                         << "; " << describe(*tray_, widget);
    // Docked at the top right, where trayer sits.
    EXPECT_LT(place->y, 40);
    EXPECT_GT(place->x, 1280 - 200);

    // A right click on the icon, as a user makes it, opens the menu. The tray may still be handing the
    // icon its first events, so a click that opens nothing is made again, a few times at most.
    const std::string x = std::to_string(place->x + place->width / 2);
    const std::string y = std::to_string(place->y + place->height / 2);
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
        const auto click = testing::runProgram({"xdotool", "mousemove", x, y, "click", "3"}, 10s);
        ASSERT_EQ(click.status, 0);
        opened = QTest::qWaitFor([&] { return menu.menu()->isVisible(); }, 3000);
    }
    ASSERT_TRUE(opened) << "the menu did not open";
    QTest::qWait(200);  // let the menu paint before the picture is taken

    std::vector<std::string> expected;
    for (const MenuItem& row : MenuDescription::build(snapshot))
        expected.push_back(row.kind == MenuItem::Kind::separator ? "--" : row.title);
    EXPECT_EQ(shownRows(menu.menu()), expected);
    EXPECT_EQ(shownRows(menu.menu()).front(), "Connected to Pixel 8");

    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->grabWindow(0).save(QString::fromStdString((screenshotDir() / "tray-menu.png").string())));

    // Pointing at "Paired Phones" and then at the phone opens their submenus.
    auto pointAt = [&](QMenu* owner, const QString& text) -> QMenu* {
        for (QAction* action : owner->actions()) {
            if (action->text() != text) continue;
            const QPoint centre = owner->mapToGlobal(owner->actionGeometry(action).center());
            testing::runProgram({"xdotool", "mousemove", std::to_string(centre.x()), std::to_string(centre.y())}, 10s);
            return action->menu();
        }
        return nullptr;
    };
    QMenu* paired = pointAt(menu.menu(), QStringLiteral("Paired Phones"));
    ASSERT_NE(paired, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return paired->isVisible(); }, 10000));
    QMenu* phone = pointAt(paired, QStringLiteral("Pixel 8"));
    ASSERT_NE(phone, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return phone->isVisible(); }, 10000));
    EXPECT_EQ(shownRows(phone), (std::vector<std::string>{"First connected 1/1/26, 09:00",
                                                           "Last connected 1/1/26, 09:00", "--", "Revoke…"}));
    QTest::qWait(200);

    EXPECT_TRUE(screen->grabWindow(0).save(
        QString::fromStdString((screenshotDir() / "tray-menu-paired-phones.png").string())));
    menu.menu()->hide();
    icon.hide();
}

TEST_F(TrayIconTest, ThePairingWindowOnTheScreenShowsACodeThatDecodesToTheLink) {
    const std::string link = Pairing::makeDeepLink("192.168.1.20", 51920, std::vector<std::uint8_t>(32, 7),
                                                   {"100.101.102.103"}, std::nullopt);
    PairingWindow window;
    window.setPairingLink(link);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(200);  // let the window manager's frame settle before the picture is taken
    QScreen* screen = window.screen();
    ASSERT_NE(screen, nullptr);
    // What the X server shows in the window's place, not what the widget would paint.
    const fs::path shot = screenshotDir() / "pairing-window-x11.png";
    ASSERT_TRUE(screen->grabWindow(window.winId()).save(QString::fromStdString(shot.string())));
    const auto decoded = testing::runProgram({"zbarimg", "--raw", "-q", shot.string()}, 20s);
    ASSERT_EQ(decoded.status, 0);
    ASSERT_FALSE(decoded.lines.empty());
    EXPECT_EQ(decoded.lines.front(), link);

    // The manual details open above their button, pointing down at it.
    PairingDetailsDisclosure& details = *window.card()->disclosure();
    details.setShowing(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(details.popover()));
    const QRect popover = details.popover()->frameGeometry();
    const QRect button(details.toggleButton()->mapToGlobal(QPoint(0, 0)), details.toggleButton()->size());
    EXPECT_LE(popover.bottom(), button.top());
    EXPECT_LT(popover.left(), button.center().x());
    EXPECT_GT(popover.right(), button.center().x());
    QTest::qWait(200);
    const QRect both = window.frameGeometry().united(popover).adjusted(-8, -8, 8, 8);
    EXPECT_TRUE(screen->grabWindow(0, both.x(), both.y(), both.width(), both.height())
                    .save(QString::fromStdString((screenshotDir() / "pairing-details-x11.png").string())));
    details.setShowing(false);
}

}  // namespace
}  // namespace kestrune::tray
