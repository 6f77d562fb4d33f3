// The approval panel without a real screen: every way it ends gives at most one decision, and only
// Allow gives true.
#include "app/tray/access/ApprovalPanel.h"
#include "app/tray/access/ApprovalPanelController.h"
#include "app/tray/access/ApprovalView.h"

#include "tests/app/QtTestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace kestrune {
namespace {

// Every test here runs on the offscreen platform's one application.
class OffscreenApplication final : public ::testing::Environment {
public:
    void SetUp() override { testing::qtTestApplication(); }
};

// Initialising this variable registers the environment before the tests run; the variable has no
// other use. GoogleTest takes ownership of the object and deletes it, so nothing here may.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new OffscreenApplication);

using Decisions = std::vector<std::pair<int64_t, bool>>;

ApprovalRequest request(int64_t id, std::optional<std::string> code = std::string("123456"), bool rememberable = true,
                        std::string name = "Pixel 8") {
    return ApprovalRequest{id, std::move(name), std::move(code), rememberable};
}

class ApprovalPanelTest : public ::testing::Test {
protected:
    // A test may end with its panel still open. Closing and settling here deletes that panel while
    // the fixture's members still exist.
    void TearDown() override {
        controller.close();
        settle();
    }

    // Returns the panel once Allow can be clicked, which is not so at first. ASSERT macros need a
    // function returning void, so a missing panel is recorded with EXPECT and returned as null for
    // the caller to check. If a wait runs out, the failure is recorded and the panel is still
    // returned.
    ApprovalPanel* showArmed(const ApprovalRequest& shown) {
        controller.show(shown);
        ApprovalPanel* panel = controller.panel();
        EXPECT_NE(panel, nullptr);
        if (!panel) return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel));
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel->view()->allowButton()->isEnabled(); }, 5000));
        return panel;
    }
    // Runs what the event loop has queued, deleted panels included.
    static void settle() {
        QCoreApplication::processEvents();
        // Outside a running event loop, processEvents leaves objects marked with deleteLater
        // pending, so their deletion events are sent explicitly. Without this the isNull checks
        // would still see a live panel.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    Decisions decisions;
    // The callback writes to decisions, which is declared first and therefore outlives the
    // controller.
    ApprovalPanelController controller{[this](int64_t id, bool allow) { decisions.emplace_back(id, allow); }};
};

TEST_F(ApprovalPanelTest, AllowGivesOneTrueDecisionAndClosesThePanel) {
    // QPointer turns null when its object is destroyed, so the test can hold on to the panel and
    // later ask whether it is gone.
    QPointer<ApprovalPanel> panel = showArmed(request(3));
    ASSERT_TRUE(panel);
    EXPECT_EQ(controller.requestId(), 3);
    QTest::mouseClick(panel->view()->allowButton(), Qt::LeftButton);
    // This is checked before settle, so the decision must arrive during the click itself. The
    // controller also forgets the request and the panel at once, while the panel object may live
    // until the event loop runs.
    EXPECT_EQ(decisions, (Decisions{{3, true}}));
    EXPECT_EQ(controller.requestId(), std::nullopt);
    EXPECT_EQ(controller.panel(), nullptr);
    settle();
    EXPECT_TRUE(panel.isNull());
    // Closing and deleting the panel must not add a false decision after the true one.
    EXPECT_EQ(decisions, (Decisions{{3, true}}));
}

TEST_F(ApprovalPanelTest, EachOtherWayOutDecidesFalseOnce) {
    struct Case {
        const char* name;
        std::function<void(ApprovalPanel*)> act;
    };
    const std::vector<Case> cases = {
        {"Deny", [](ApprovalPanel* p) { QTest::mouseClick(p->view()->denyButton(), Qt::LeftButton); }},
        {"Escape", [](ApprovalPanel* p) { QTest::keyClick(p, Qt::Key_Escape); }},
        {"Escape on Allow", [](ApprovalPanel* p) { QTest::keyClick(p->view()->allowButton(), Qt::Key_Escape); }},
        {"close button", [](ApprovalPanel* p) { p->close(); }},
    };
    int64_t id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decisions.clear();
        // Each case gets a fresh id, from 11 for Deny to 14 for the close button, so a decision
        // left over from an earlier panel could not pass for this one.
        QPointer<ApprovalPanel> panel = showArmed(request(++id));
        ASSERT_TRUE(panel);
        c.act(panel);
        // Settling comes before the comparison so that a second decision made while the panel
        // closes or is deleted would be counted.
        settle();
        EXPECT_EQ(decisions, (Decisions{{id, false}}));
        EXPECT_TRUE(panel.isNull());
    }
}

TEST_F(ApprovalPanelTest, ReturnAndEnterNeverDecideWhateverHasTheFocus) {
    ApprovalPanel* panel = showArmed(request(5));
    ASSERT_NE(panel, nullptr);
    QPushButton* allow = panel->view()->allowButton();
    QPushButton* deny = panel->view()->denyButton();
    // In a QDialog, Return can press the default button or a focused one with autoDefault set, so
    // both flags must be off on both buttons.
    EXPECT_FALSE(allow->isDefault());
    EXPECT_FALSE(allow->autoDefault());
    EXPECT_FALSE(deny->isDefault());
    EXPECT_FALSE(deny->autoDefault());
    for (QWidget* target : std::vector<QWidget*>{allow, deny, panel, panel->view()}) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(target, key);
            // Enter on a real numeric keypad carries the keypad modifier, so each key is sent with
            // and without it: four targets, two keys and two forms make 16 key presses.
            QTest::keyClick(target, key, Qt::KeypadModifier);
        }
    }
    settle();
    EXPECT_TRUE(decisions.empty());
    EXPECT_EQ(controller.panel(), panel);
    EXPECT_EQ(controller.requestId(), 5);
}

TEST_F(ApprovalPanelTest, AllowIgnoresClicksUntilThePanelHasBeenShownForAMoment) {
    // showArmed would wait until Allow is enabled, so the panel is shown directly to catch the
    // time before that.
    controller.show(request(6));
    ApprovalPanel* panel = controller.panel();
    ASSERT_NE(panel, nullptr);
    QPushButton* allow = panel->view()->allowButton();
    EXPECT_FALSE(allow->isEnabled());
    QTest::mouseClick(allow, Qt::LeftButton);
    // click() takes another path than a mouse event, and neither may press a disabled button.
    allow->click();
    settle();
    EXPECT_TRUE(decisions.empty());
    // The focus starts on Deny, never on Allow.
    EXPECT_EQ(panel->focusWidget(), panel->view()->denyButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return allow->isEnabled(); }, 5000));
    QTest::mouseClick(allow, Qt::LeftButton);
    EXPECT_EQ(decisions, (Decisions{{6, true}}));
}

TEST_F(ApprovalPanelTest, AWithdrawnRequestClosesWithoutADecision) {
    QPointer<ApprovalPanel> panel = showArmed(request(7));
    ASSERT_TRUE(panel);
    // Closing through the controller withdraws the request and reports nothing, whereas closing
    // the panel itself, as the close button case does, counts as false.
    controller.close();
    settle();
    EXPECT_TRUE(panel.isNull());
    EXPECT_TRUE(decisions.empty());
    EXPECT_EQ(controller.requestId(), std::nullopt);
}

TEST_F(ApprovalPanelTest, ANewerRequestReplacesTheOlderWithoutDecidingIt) {
    QPointer<ApprovalPanel> first = showArmed(request(8, std::string("111111"), true, "First"));
    ASSERT_TRUE(first);
    // The first panel is still open and undecided here. Showing request 9 must remove it without
    // reporting false for request 8.
    QPointer<ApprovalPanel> second = showArmed(request(9, std::string("222222"), true, "Second"));
    ASSERT_TRUE(second);
    settle();
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(decisions.empty());
    EXPECT_EQ(controller.requestId(), 9);
    EXPECT_EQ(second->view()->codeLabel()->text(), "222 222");
    QTest::mouseClick(second->view()->allowButton(), Qt::LeftButton);
    EXPECT_EQ(decisions, (Decisions{{9, true}}));
}

TEST_F(ApprovalPanelTest, TheContentShowsTheRequestAsPlainText) {
    struct Case {
        std::optional<std::string> code;
        bool rememberable;
        // Empty means that the view has no code label at all, not one with empty text.
        std::optional<QString> codeLine;
        QString note;
        QString remember;
    };
    const QString sameCode = "Only allow if your phone shows the same code.";
    const QString tooOld = "This phone's Varno app is too old to show a verification code. Only allow it if you "
                           "just connected from your own phone.";
    const QString remembered = "Allowed phones are remembered. You can revoke them from the menu.";
    const QString askedAgain = "This phone will be asked about again next time it connects.";
    // Only the six-digit code is split in the middle: "123456" becomes "123 456", while five and
    // seven digits stay whole. The note depends on whether there is a code, the last line only on
    // rememberable.
    const std::vector<Case> cases = {
        {std::string("123456"), true, QString("123 456"), sameCode, remembered},
        {std::string("12345"), false, QString("12345"), sameCode, askedAgain},
        {std::string("1234567"), true, QString("1234567"), sameCode, remembered},
        {std::nullopt, false, std::nullopt, tooOld, askedAgain},
    };
    int64_t id = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note.toStdString() + " " + c.code.value_or("none"));
        // The view is built without a panel. The name holds markup and quotes, which must appear
        // as typed and not as formatting.
        ApprovalView view(request(++id, c.code, c.rememberable, "<b>Eve</b> & \"Bob\""));
        EXPECT_EQ(view.titleLabel()->text(), QString("Allow \u201c<b>Eve</b> & \"Bob\"\u201d to connect?"));
        EXPECT_EQ(view.titleLabel()->textFormat(), Qt::PlainText);
        if (c.codeLine) {
            ASSERT_NE(view.codeLabel(), nullptr);
            EXPECT_EQ(view.codeLabel()->text(), *c.codeLine);
            // QFontInfo describes the font actually found, which may not be monospaced where none
            // is installed. The other two checks accept a font that at least asked for it.
            EXPECT_TRUE(QFontInfo(view.codeLabel()->font()).fixedPitch() ||
                        view.codeLabel()->font().styleHint() == QFont::TypeWriter ||
                        view.codeLabel()->font().fixedPitch());
            EXPECT_EQ(view.codeLabel()->font().pixelSize(), 30);
        } else {
            EXPECT_EQ(view.codeLabel(), nullptr);
        }
        EXPECT_EQ(view.noteLabel()->text(), c.note);
        EXPECT_EQ(view.rememberLabel()->text(), c.remember);
        EXPECT_EQ(view.allowButton()->text(), "Allow");
        EXPECT_EQ(view.denyButton()->text(), "Deny");
    }
}

TEST_F(ApprovalPanelTest, ThePhonesNameCannotPassItselfOffAsThePanelsOwnText) {
    struct Case {
        std::string name;
        QString shown;
    };
    // A run of line breaks or invisible direction marks becomes one space, and such characters at
    // the end are dropped: "Eve", two marks, "gnp.exe" and two more give "Eve gnp.exe". The
    // closing quote stays, but the text after it can no longer start a line of its own. A hundred
    // letters are cut to maxNameLength plus an ellipsis, and an emoji, two UTF-16 units in a
    // QString, stays whole.
    const std::vector<Case> cases = {
        {"Pixel 8", "Pixel 8"},
        {"Pixel\u201d to connect?\n\n123 456\nOnly allow", "Pixel\u201d to connect? 123 456 Only allow"},
        {"Eve\u202e\u2066gnp.exe\u2069\u200b", "Eve gnp.exe"},
        {"a\u2028b\u2029c\td\re", "a b c d e"},
        {std::string(100, 'x'), QString(ApprovalView::maxNameLength, 'x') + QString("\u2026")},
        {"\U0001F4F1 phone", "\U0001F4F1 phone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        EXPECT_EQ(ApprovalView::displayName(c.name), c.shown);
    }
    // The title uses the cleaned name too, so the line break in "A\nB" shows as a space.
    ApprovalView view(request(1, std::string("123456"), true, "A\nB"));
    EXPECT_EQ(view.titleLabel()->text(), QString("Allow \u201cA B\u201d to connect?"));
}

TEST_F(ApprovalPanelTest, ThePanelIsATitledFixedWindowOnTopCentredOnThePrimaryScreen) {
    ApprovalPanel* panel = showArmed(request(30));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), "Varno");
    Qt::WindowFlags flags = panel->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    // With this attribute Qt shows the window without making it active, so the keyboard stays with
    // the window the user is typing in.
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(panel->isModal());
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(panel->minimumSize(), panel->maximumSize());
    EXPECT_EQ(panel->width(), ApprovalView::width);
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The distance adds both axes, so 2 pixels across and 2 down are just allowed. That leaves
    // room for rounding when sizes are odd.
    EXPECT_LE((panel->geometry().center() - area.center()).manhattanLength(), 4);
}

}  // namespace
}  // namespace kestrune
