/*
 * Feeds snapshots to TrayMenu and compares the resulting QMenu with what MenuDescription::build
 * gives for the same snapshot, so the expected rows are mostly not repeated here. Choices travel
 * the other way: triggering an action leads to onChoice, which the fixture records in a list. They
 * arrive through the event loop and not during the trigger, so tests wait before reading the list.
 * No tray icon or X server is involved.
 */
#include "app/tray/menu/TrayMenu.h"
#include "core/App/MenuActions.h"
#include "core/App/MenuDescription.h"
#include "tests/app/QtTestApplication.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::tray {
namespace {

std::vector<QAction*> rowsOf(QMenu* menu) {
    std::vector<QAction*> rows;
    for (QAction* action : menu->actions()) rows.push_back(action);
    return rows;
}

// Compares the stored text, in which a literal ampersand is doubled. Searches this menu only, so a
// row of a submenu needs a call for each level, and gives null when no row matches.
QAction* byText(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// A connected session with a long transfer note and a hand-made sharing section, two submenus
// deep. The tests rely on its titles, on the switch being on and on the revoke argument.
MenuSnapshot sampleSnapshot() {
    MenuSnapshot snapshot;
    snapshot.sessionConnected = true;
    snapshot.phoneName = "Pixel 8";
    snapshot.permissions.screenRecording = PermissionStatus::granted;
    snapshot.permissions.accessibility = PermissionStatus::granted;
    snapshot.onboardingCompleted = true;
    snapshot.transferNote = "Sent holiday-photos-from-the-summer-trip.zip (24 MB) to Pixel 8";
    snapshot.sharingSection = {
        MenuItem::button("Stop Sharing", "stopSharing"),
        MenuItem::toggle("Allow Control from Phone", "allowControl", true),
        MenuItem::submenu("Paired Phones",
                          {MenuItem::submenu("Pixel 8", {MenuItem::textLine("First connected 1/2/26, 10:00"),
                                                         MenuItem::separatorLine(), [] {
                                                             // Built in a lambda because the argument is set
                                                             // after button() has returned, which an initializer
                                                             // list has no place for.
                                                             MenuItem revoke = MenuItem::button("Revoke…", "revoke");
                                                             revoke.argument = "ab12";
                                                             return revoke;
                                                         }()})}),
    };
    return snapshot;
}

class TrayMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        menu.onChoice = [this](const MenuChoice& choice) { choices.push_back(choice); };
    }

    // Declared before the menu so that the application exists when the menu's widgets are
    // constructed.
    QApplication& app = testing::qtTestApplication();
    TrayMenu menu;
    std::vector<MenuChoice> choices;
};

TEST_F(TrayMenuTest, EveryDescribedRowBecomesAMenuItem) {
    const MenuSnapshot snapshot = sampleSnapshot();
    menu.update(snapshot);
    const auto described = MenuDescription::build(snapshot);
    const auto rows = rowsOf(menu.menu());
    // Fatal on a mismatch, since the loop below indexes both lists with one counter.
    ASSERT_EQ(rows.size(), described.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const MenuItem& row = described[i];
        QAction* action = rows[i];
        EXPECT_EQ(action->isSeparator(), row.kind == MenuItem::Kind::separator) << row.title;
        // A separator has no title or state worth comparing.
        if (row.kind == MenuItem::Kind::separator) continue;
        // A menu shows "&&" as one "&".
        EXPECT_EQ(action->text(), QString::fromStdString(row.title).replace("&", "&&")) << row.title;
        EXPECT_EQ(action->isEnabled(), row.enabled) << row.title;
        EXPECT_EQ(action->isCheckable(), row.kind == MenuItem::Kind::toggle) << row.title;
        EXPECT_EQ(action->menu() != nullptr, row.kind == MenuItem::Kind::submenu) << row.title;
    }
    EXPECT_GE(menu.menu()->minimumWidth(), 220);
    EXPECT_EQ(byText(menu.menu(), "Setup && Permissions…")->text(), "Setup && Permissions…");
    EXPECT_EQ(byText(menu.menu(), "Quit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_TRUE(byText(menu.menu(), "Allow Control from Phone")->isChecked());

    // The transfer note is small secondary text that may wrap to a second line.
    auto* note = qobject_cast<QWidgetAction*>(rows[4]);
    ASSERT_NE(note, nullptr);
    auto* label = qobject_cast<QLabel*>(note->defaultWidget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), *snapshot.transferNote);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->font().pixelSize(), 10);
    // The limit must stay below three lines: with a line spacing of 12 pixels, below 36.
    EXPECT_LT(label->maximumHeight(), label->fontMetrics().lineSpacing() * 3);  // two lines at most

    QMenu* paired = byText(menu.menu(), "Paired Phones")->menu();
    ASSERT_NE(paired, nullptr);
    QMenu* phone = byText(paired, "Pixel 8")->menu();
    ASSERT_NE(phone, nullptr);
    // The text line, the separator and the revoke button of the sample.
    ASSERT_EQ(phone->actions().size(), 3);
    EXPECT_FALSE(phone->actions()[0]->isEnabled());
    EXPECT_TRUE(phone->actions()[1]->isSeparator());
}

TEST_F(TrayMenuTest, TheStatusLineIsDisabledYetKeepsItsColouredDot) {
    // The session is connected in both cases, so the first shows that a server failure outranks
    // the connection: red with a failure, mint without one.
    for (auto [failure, dot] : {std::pair{std::optional<std::string>("port in use"), StatusDot::red},
                                std::pair{std::optional<std::string>(), StatusDot::mint}}) {
        MenuSnapshot snapshot = sampleSnapshot();
        snapshot.serverFailure = failure;
        menu.update(snapshot);
        QAction* status = rowsOf(menu.menu()).front();
        EXPECT_FALSE(status->isEnabled());
        EXPECT_EQ(status->font().pixelSize(), 12);
        // Asks for the disabled variant, because Qt greys out an icon for disabled rows unless it
        // is given a pixmap for that mode. At 8 by 8 pixels and a ratio of 1.0, the pixel at (4,
        // 4) lies in the middle of the dot, away from its smoothed edge.
        const QImage dotImage = status->icon().pixmap(QSize(8, 8), 1.0, QIcon::Disabled).toImage();
        ASSERT_FALSE(dotImage.isNull());
        EXPECT_EQ(dotImage.pixelColor(4, 4).rgb(), TrayMenu::dotColour(dot).rgb());
    }
}

TEST_F(TrayMenuTest, ChosenRowsReportTheirActionsAndSwitchesTheirNewValue) {
    menu.update(sampleSnapshot());
    byText(menu.menu(), "Show Pairing QR…")->trigger();
    byText(menu.menu(), "Launch at Login")->trigger();  // off before: asks for on
    byText(menu.menu(), "Allow Control from Phone")->trigger();  // on before: asks for off
    // Two lookups, since the phone's menu hangs below the submenu of paired phones.
    QMenu* phone = byText(byText(menu.menu(), "Paired Phones")->menu(), "Pixel 8")->menu();
    byText(phone, "Revoke…")->trigger();
    byText(menu.menu(), "Quit")->trigger();
    // Five rows have been triggered by now, yet the list is still empty because no event loop has
    // run since.
    EXPECT_TRUE(choices.empty());  // nothing runs inside the menu's signal
    ASSERT_TRUE(QTest::qWaitFor([&] { return choices.size() == 5; }));
    // The order of triggering is kept. The last field is the value asked for by a switch and stays
    // false for plain buttons; the middle one is filled only for the row that carries an argument.
    EXPECT_EQ(choices, (std::vector<MenuChoice>{{MenuActions::showPairing, "", false},
                                                {MenuActions::launchAtLogin, "", true},
                                                {"allowControl", "", false},
                                                {"revoke", "ab12", false},
                                                {MenuActions::quit, "", false}}));
}

TEST_F(TrayMenuTest, OpeningTheMenuReportsTheStatusLineAppearing) {
    menu.update(sampleSnapshot());
    // popup() returns at once, where exec() would block until the menu closed.
    menu.menu()->popup(QPoint(10, 10));
    // Waits for both conditions, because the report can arrive later than the menu becomes
    // visible.
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.menu()->isVisible() && !choices.empty(); }));
    menu.menu()->hide();
    EXPECT_EQ(choices.front().action, MenuActions::statusAppeared);
}

TEST_F(TrayMenuTest, ARebuildReplacesEveryRowAndSubmenu) {
    menu.update(sampleSnapshot());
    MenuSnapshot disconnected = sampleSnapshot();
    disconnected.sessionConnected = false;
    disconnected.sharingSection.clear();
    menu.update(disconnected);
    // The second update with the same snapshot shows that rows are replaced and not added to.
    menu.update(disconnected);
    // Objects released with deleteLater() remain children of the menu until their deferred
    // deletion is handled. Without this call the search for submenus below could still find the
    // old ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(rowsOf(menu.menu()).size(), MenuDescription::build(disconnected).size());
    EXPECT_EQ(byText(menu.menu(), "Paired Phones"), nullptr);
    // findChildren searches all levels, so the phone's nested menu has to be gone as well.
    EXPECT_TRUE(menu.menu()->findChildren<QMenu*>().isEmpty());
    EXPECT_FALSE(byText(menu.menu(), "Send File to Phone…")->isEnabled());
}

}  // namespace
}  // namespace kestrune::tray
