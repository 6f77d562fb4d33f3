/*
 * Checks the window with a stand-alone label as its page, made by a factory that counts its calls.
 * One test covers the texts, the vertical order and the pairing button; the other follows the page
 * through show, hide and show again.
 */
#include "app/tray/anywhere/AnywhereWindow.h"
#include "tests/app/QtTestApplication.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrune::tray {
namespace {

TEST(AnywhereWindow, ShowsTheAwayPageTheNoteAndAButtonToThePairingWindow) {
    testing::qtTestApplication();
    int pages = 0;
    AnywhereWindow window([&](QWidget* parent) {
        ++pages;
        auto* page = new QLabel(QStringLiteral("away page"), parent);
        page->setObjectName(QStringLiteral("awayPage"));
        return page;
    });
    int opened = 0;
    window.onShowPairing = [&] { ++opened; };
    window.show();
    // Positions are compared below, so the window has to be on screen and laid out first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(window.objectName(), "anywhere");
    EXPECT_EQ(window.windowTitle(), "Use from Anywhere");
    EXPECT_EQ(window.width(), 460);
    EXPECT_EQ(pages, 1);
    ASSERT_NE(window.findChild<QLabel*>("awayPage"), nullptr);
    auto* note = window.findChild<QLabel*>("note");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "Tailscale's personal plan is free. Varno tries your home network first and switches to "
                            "Tailscale by itself; tap the status pill on the phone to see \"Via Tailscale\".");
    EXPECT_TRUE(note->wordWrap());
    // The page comes first, then the note, then the button row.
    EXPECT_LT(window.findChild<QLabel*>("awayPage")->geometry().top(), note->geometry().top());
    EXPECT_LT(note->geometry().bottom(), window.pairingButton()->geometry().top());

    EXPECT_EQ(window.pairingButton()->text(), "Show Pairing QR…");
    QTest::mouseClick(window.pairingButton(), Qt::LeftButton);
    // The second click shows that the button keeps working after the first.
    QTest::mouseClick(window.pairingButton(), Qt::LeftButton);
    EXPECT_EQ(opened, 2);
}

TEST(AnywhereWindow, EachShowingHasANewPageAndHidingEndsIt) {
    testing::qtTestApplication();
    int made = 0;
    AnywhereWindow window([&](QWidget* parent) {
        ++made;
        // The number in the text tells the second page from the first.
        return new QLabel(QStringLiteral("away page %1").arg(made), parent);
    });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A QPointer turns null when its object is destroyed, so it can show that the page is really
    // deleted and not merely detached from the window.
    QPointer<QWidget> first = window.awayPage();
    ASSERT_NE(first, nullptr);

    // The page's timer lives as long as the page: hiding the window must end it.
    window.hide();
    EXPECT_EQ(window.awayPage(), nullptr);
    // awayPage() must be null at once, but the deletion itself may wait for the event loop, which
    // qWaitFor() keeps running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_NE(window.awayPage(), nullptr);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(qobject_cast<QLabel*>(window.awayPage())->text(), "away page 2");
    // The new page takes the old one's place, above the note.
    EXPECT_LT(window.awayPage()->geometry().top(), window.findChild<QLabel*>("note")->geometry().top());
}

}  // namespace
}  // namespace kestrune::tray
