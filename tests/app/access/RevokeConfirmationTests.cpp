// The revoke question and the paired phones' dates, without a real screen.
#include "app/tray/access/DeviceDateText.h"
#include "app/tray/access/RevokeConfirmation.h"

#include "tests/app/QtTestApplication.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace kestrune {
namespace {

// Every test here runs on the offscreen platform's one application.
class OffscreenApplication final : public ::testing::Environment {
public:
    void SetUp() override { testing::qtTestApplication(); }
};

// Registration happens while this variable is initialised, before the tests run, and GoogleTest
// then owns the object.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new OffscreenApplication);

// The tags in the name would turn into italics if the question were shown as rich text.
const PairedDevice phone{"k1", "<i>Pixel</i> 8", dateFromReferenceSeconds(0), dateFromReferenceSeconds(60)};

TEST(RevokeConfirmationTest, AsksWithThePhonesNameAsPlainTextAndRevokeFirst) {
    auto box = RevokeConfirmation::makeBox(phone);
    EXPECT_EQ(box->text(), QString("Revoke \u201c<i>Pixel</i> 8\u201d?"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->informativeText(), "If it is connected it is disconnected now. Next time it connects you will be "
                                      "asked to allow it again.");
    auto buttons = box->buttons();
    ASSERT_EQ(buttons.size(), 2);
    ASSERT_NE(RevokeConfirmation::revokeButton(*box), nullptr);
    EXPECT_EQ(RevokeConfirmation::revokeButton(*box)->text(), "Revoke");
    // This is the button QMessageBox activates for Escape, so dismissing the question that way
    // must lead to Cancel.
    EXPECT_EQ(box->escapeButton()->text(), "Cancel");
}

TEST(RevokeConfirmationTest, OnlyTheRevokeButtonConfirms) {
    struct Case {
        const char* name;
        std::function<void(QMessageBox*)> answer;
        bool revoked;
    };
    const std::vector<Case> cases = {
        {"Revoke", [](QMessageBox* box) { RevokeConfirmation::revokeButton(*box)->click(); }, true},
        {"Cancel", [](QMessageBox* box) { box->escapeButton()->click(); }, false},
        {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers once the modal question is up.
        QTimer timer;
        timer.setInterval(10);
        // ask does not return until the question is answered, so the answer has to come from a
        // timer running in its event loop. Ticks before the box is up find no modal message box
        // and do nothing; the timer stops before answering, so each question is answered once.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                timer.stop();
                c.answer(box);
            }
        });
        timer.start();
        EXPECT_EQ(RevokeConfirmation::ask(phone), c.revoked);
    }
}

TEST(DeviceDateTextTest, WritesTheLocalDateAndTimeTheLocaleWay) {
    // 2026-12-17 22:20:48 UTC in seconds since 2001-01-01.
    DeviceDate date = dateFromReferenceSeconds(819238848);
    // The two epochs lie 978307200 seconds apart, and 819238848 + 978307200 = 1797546048.
    QDateTime local = QDateTime::fromSecsSinceEpoch(1797546048).toLocalTime();
    // The expected text is worked out with the machine's own time zone and locale, so the test
    // does not depend on either.
    EXPECT_EQ(deviceDateText(date), QLocale::system().toString(local, QLocale::ShortFormat).toStdString());
    EXPECT_FALSE(deviceDateText(date).empty());
}

}  // namespace
}  // namespace kestrune
