// The onboarding window offscreen: moving through the pages as the flow says, the step dots and the
// footer following the page, the pages' states, and screenshots of each page for a reviewer.
#include "app/tray/BusyIndicator.h"
#include "app/tray/SymbolIcon.h"
#include "app/tray/Theme.h"
#include "app/tray/ToggleSwitch.h"
#include "app/tray/onboarding/AwayPage.h"
#include "app/tray/onboarding/GrantStatusRow.h"
#include "app/tray/onboarding/OnboardingFooter.h"
#include "app/tray/onboarding/OnboardingView.h"
#include "app/tray/onboarding/OnboardingWindow.h"
#include "app/tray/onboarding/PageHeader.h"
#include "app/tray/onboarding/PairPage.h"
#include "app/tray/onboarding/PermissionPage.h"
#include "app/tray/onboarding/ReadyPage.h"
#include "app/tray/onboarding/RelaunchHint.h"
#include "app/tray/onboarding/StepDots.h"
#include "app/tray/pairing/PairingQRCard.h"
#include "core/Pairing/Pairing.h"
#include "tests/app/QtTestApplication.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"
#include "tests/fixtures/fakes/RecordingOnboardingHooks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace kestrune::tray {
namespace {

using testing::RecordingOnboardingHooks;

// Qt needs a QApplication before the first widget is built. Tests without the Onboarding fixture
// call this themselves, and the table tests do so on each pass, so it has to hand back the one
// shared application.
QApplication& qtApplication() { return testing::qtTestApplication(); }
using Calls = std::vector<std::string>;

constexpr auto granted = PermissionStatus::granted;
constexpr auto needed = PermissionStatus::needed;
constexpr auto unknown = PermissionStatus::unknown;

// The argument order differs from the struct: sound comes last here but before paired in
// OnboardingInputs. So inputs(granted, granted, true) means both permissions granted, a phone
// paired and sound still needed.
OnboardingInputs inputs(PermissionStatus screen, PermissionStatus input, bool paired = false,
                        PermissionStatus sound = PermissionStatus::needed) {
    return OnboardingInputs{screen, input, sound, paired};
}

// A pairing link as the server makes it, with a made-up secret.
std::string sampleLink() {
    std::vector<uint8_t> secret(Pairing::secretLength);
    // The bytes run 1, 8, 15, 22 and so on, with the cast keeping the low eight bits. A fixed
    // pattern rather than a random one lets the screenshot test call sampleLink() a second time
    // and compare the result with what it decoded.
    for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(i * 7 + 1);
    return Pairing::makeDeepLink("192.168.1.20", 51920, secret, {"100.101.102.103"}, std::nullopt);
}

// One onboarding window over a settings store in memory and recorded hooks.
struct Onboarding {
    // The flow starts on the given page with openedSettings false, as if settings had not been
    // opened from it yet. A test can therefore begin at any page without walking there.
    explicit Onboarding(OnboardingPage start, OnboardingInputs initial = inputs(needed, needed),
                        bool sessionConnected = false)
        : settings(std::make_shared<testing::MemorySettingsStore>()),
          progress(settings),
          window(OnboardingFlow{start, false}, initial, sessionConnected, progress, recorder.hooks()) {}

    OnboardingView& view() { return *window.view(); }
    OnboardingFooter& footer() { return *view().footer(); }
    QPushButton& primary() { return *footer().primaryButton(); }
    OnboardingPage page() { return view().flow().page; }
    // isVisibleTo asks whether the widget would be visible if the window were, so tests can check
    // it without showing the window. A widget on a page that is not the current one counts as not
    // shown.
    bool shown(QWidget* widget) { return widget->isVisibleTo(&window); }

    // The order of these members matters. They are built from top to bottom, so the application
    // exists before any widget, and the settings, the progress store and the recorder exist before
    // the window that is made from them. Destruction runs the other way, so the window goes first.
    QApplication& app = qtApplication();
    RecordingOnboardingHooks recorder;
    std::shared_ptr<testing::MemorySettingsStore> settings;
    OnboardingProgressStore progress;
    OnboardingWindow window;
};

TEST(OnboardingWindow, IsTheFixedDarkSetUpWindow) {
    Onboarding onboarding(OnboardingPage::welcome);
    EXPECT_EQ(onboarding.window.windowTitle(), "Set Up Varno");
    EXPECT_EQ(onboarding.window.minimumSize(), QSize(560, 640));
    EXPECT_EQ(onboarding.window.maximumSize(), QSize(560, 640));
    EXPECT_EQ(onboarding.window.palette().color(QPalette::Window), QColor(15, 17, 21));
    const QImage shot = onboarding.window.grab().toImage();
    // The palette alone does not prove that the background is painted, so this reads a real pixel
    // two in from the left edge at half height, where the page content should not reach.
    EXPECT_EQ(shot.pixelColor(2, shot.height() / 2), QColor(15, 17, 21));
}

// Walks one long route with both permissions missing at the start: welcome, screen recording
// (skipped), accessibility (granted on the way), pairing (postponed), ready, away. Each step
// relies on the state left by the one before, so the order of the blocks cannot change.
TEST(OnboardingWindow, WalksThroughSetupAsTheFlowSays) {
    Onboarding onboarding(OnboardingPage::welcome);
    auto& view = onboarding.view();
    EXPECT_EQ(onboarding.primary().text(), "Get started");

    onboarding.primary().click();
    EXPECT_EQ(onboarding.page(), OnboardingPage::screenRecording);
    // Leaving the welcome page through its button is what records it as seen.
    EXPECT_TRUE(onboarding.progress.welcomeSeen());
    // The new page fades in, and the fade ends.
    EXPECT_FALSE(view.settled());
    // qWaitFor runs the event loop while it polls, which the fade needs to advance. It gives up
    // after 2000 ms and returns false.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.settled(); }, 2000));
    EXPECT_FALSE(onboarding.progress.completed());

    // Asking for screen access: the request runs, the row waits, the restart is offered.
    auto* screen = view.permissionPage(OnboardingPage::screenRecording);
    EXPECT_EQ(onboarding.primary().text(), "Open Desktop Settings");
    EXPECT_FALSE(onboarding.shown(screen->relaunchHint()));
    onboarding.primary().click();
    // take() hands over the calls recorded since the previous take() and empties the list, so each
    // expectation covers just the steps in between.
    EXPECT_EQ(onboarding.recorder.take(), (Calls{"request screenRecording"}));
    // The click alone changes the flow: no new permission status has come in, yet the button text,
    // the row and the two hints below all follow from openedSettings.
    EXPECT_TRUE(view.flow().openedSettings);
    EXPECT_EQ(onboarding.primary().text(), "Open Settings again");
    EXPECT_EQ(screen->statusRow()->status(), PageStatus::waiting);
    EXPECT_TRUE(onboarding.shown(screen->relaunchHint()));
    EXPECT_TRUE(onboarding.shown(screen->hint()));
    EXPECT_EQ(onboarding.footer().skipButton()->text(), "Not now");
    screen->relaunchHint()->button()->click();
    EXPECT_EQ(onboarding.recorder.take(), (Calls{"relaunch"}));

    // "Not now" moves on; input granted meanwhile moves on by itself.
    onboarding.footer().skipButton()->click();
    EXPECT_EQ(onboarding.page(), OnboardingPage::accessibility);
    // openedSettings belongs to the page just left. If it survived the move, the accessibility
    // page would open with "Open Settings again" before anything had been asked for.
    EXPECT_FALSE(view.flow().openedSettings);
    onboarding.primary().click();
    EXPECT_EQ(onboarding.recorder.take(), (Calls{"request accessibility"}));
    // The restart is offered for screen recording alone: the accessibility page has made its
    // request here too, and its relaunch hint stays away.
    EXPECT_FALSE(onboarding.shown(view.permissionPage(OnboardingPage::accessibility)->relaunchHint()));
    // Screen access is still needed in these inputs. The page moves on all the same, because it
    // waits for the input permission and not for the one that was skipped.
    view.setInputs(inputs(needed, granted));
    EXPECT_EQ(onboarding.page(), OnboardingPage::pairPhone);

    // No phone yet: the primary button waits, dimmed; "Pair later" completes onboarding on the ready page.
    EXPECT_EQ(onboarding.primary().text(), QString::fromUtf8("Waiting for phone…"));
    EXPECT_FALSE(onboarding.primary().isEnabled());
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(onboarding.primary().graphicsEffect());
    ASSERT_NE(dim, nullptr);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.55);
    // A click on a disabled button has no effect, so the page must be the same afterwards.
    onboarding.primary().click();
    EXPECT_EQ(onboarding.page(), OnboardingPage::pairPhone);
    EXPECT_EQ(onboarding.footer().skipButton()->text(), "Pair later");
    onboarding.footer().skipButton()->click();
    EXPECT_EQ(onboarding.page(), OnboardingPage::ready);
    // Onboarding counts as completed on reaching the ready page, before the away page and its
    // "Done" button.
    EXPECT_TRUE(onboarding.progress.completed());

    onboarding.primary().click();
    EXPECT_EQ(onboarding.page(), OnboardingPage::away);
    EXPECT_EQ(onboarding.primary().text(), "Done");
    // Nothing was recorded since "request accessibility": the automatic move, the dead click,
    // "Pair later" and "Continue" all stay inside the view and call no hook.
    EXPECT_TRUE(onboarding.recorder.take().empty());
    onboarding.primary().click();
    EXPECT_EQ(onboarding.recorder.take(), (Calls{"finish"}));
    // "Done" only calls the finish hook. The view stays on its last page, and closing the window
    // is left to whoever supplied the hook.
    EXPECT_EQ(onboarding.page(), OnboardingPage::away);
}

TEST(OnboardingWindow, BackReturnsToWelcomeWhichHasNoBackAndNoCounter) {
    Onboarding onboarding(OnboardingPage::screenRecording);
    EXPECT_TRUE(onboarding.shown(onboarding.footer().backButton()));
    // The counter leaves out the welcome page: there are six pages but five steps, and screen
    // recording is the first of them.
    EXPECT_EQ(onboarding.view().stepDots()->counterText(), "1/5");
    EXPECT_EQ(onboarding.view().stepDots()->accessibleName(), "Step 1 of 5");
    onboarding.footer().backButton()->click();
    EXPECT_EQ(onboarding.page(), OnboardingPage::welcome);
    EXPECT_FALSE(onboarding.shown(onboarding.footer().backButton()));
    EXPECT_FALSE(onboarding.shown(onboarding.footer().skipButton()));
    EXPECT_EQ(onboarding.view().stepDots()->counterText(), "");
    EXPECT_EQ(onboarding.view().stepDots()->accessibleName(), "Welcome");
    // Going back records nothing.
    EXPECT_FALSE(onboarding.progress.welcomeSeen());
}

// Each case opens a page with one set of inputs and then delivers another. The page moves when the
// thing it asks for becomes granted, from needed or from unknown alike. A grant that belongs to
// another page leaves it where it is, and so does losing permissions on the ready page.
TEST(OnboardingWindow, MovesOnByItselfOnlyForWhatTheCurrentPageAsks) {
    struct Case {
        OnboardingPage page;
        OnboardingInputs before, after;
        OnboardingPage expected;
    };
    const Case cases[] = {
        {OnboardingPage::screenRecording, inputs(needed, needed), inputs(granted, needed),
         OnboardingPage::accessibility},
        {OnboardingPage::screenRecording, inputs(unknown, needed), inputs(granted, needed),
         OnboardingPage::accessibility},
        {OnboardingPage::accessibility, inputs(granted, needed), inputs(granted, granted), OnboardingPage::pairPhone},
        {OnboardingPage::accessibility, inputs(needed, needed), inputs(granted, needed),
         OnboardingPage::accessibility},
        {OnboardingPage::welcome, inputs(needed, needed), inputs(needed, granted), OnboardingPage::welcome},
        {OnboardingPage::pairPhone, inputs(granted, granted, false), inputs(granted, granted, true),
         OnboardingPage::ready},
        {OnboardingPage::ready, inputs(granted, granted), inputs(needed, needed), OnboardingPage::ready},
    };
    for (const Case& c : cases) {
        Onboarding onboarding(c.page, c.before);
        onboarding.view().setInputs(c.after);
        EXPECT_EQ(onboarding.page(), c.expected) << static_cast<int>(c.page);
        // Completion goes with being on the ready page, however it was reached. The last case
        // starts there and never moves, yet it expects completed() to be true, so opening on that
        // page records it as well.
        EXPECT_EQ(onboarding.progress.completed(), c.expected == OnboardingPage::ready) << static_cast<int>(c.page);
    }
}

// Two separate facts arrive here one after the other. The live session changes the status row and
// asks for a refresh, while the paired input changes the header and moves the page. The test holds
// them apart to check the state in between.
TEST(OnboardingWindow, APhoneConnectingOnThePairingPageMarksItPairedAndMovesOn) {
    Onboarding onboarding(OnboardingPage::pairPhone, inputs(granted, granted));
    auto* pair = onboarding.view().pairPage();
    onboarding.view().setPhoneName("Pixel 8");
    onboarding.view().setSessionConnected(true);
    // The phone name called no hook. The connection called one, which passes the new session flag
    // along so that the monitor can record the pairing.
    EXPECT_EQ(onboarding.recorder.take(), (Calls{"refresh true"}));
    // Connected but not yet marked paired: the row is done, the header still asks for the scan.
    EXPECT_EQ(pair->statusRow()->status(), PageStatus::done);
    EXPECT_EQ(pair->statusRow()->text(), "Connected to Pixel 8");
    EXPECT_EQ(pair->header()->icon(), "qrcode");
    EXPECT_EQ(pair->header()->tint(), Theme::amber());
    EXPECT_EQ(onboarding.page(), OnboardingPage::pairPhone);

    // The monitor's answer to that refresh.
    onboarding.view().setInputs(inputs(granted, granted, true));
    EXPECT_EQ(onboarding.page(), OnboardingPage::ready);
    EXPECT_EQ(pair->header()->icon(), "checkmark");
    EXPECT_EQ(pair->header()->tint(), Theme::mint());

    // The same flag again changes nothing; its end refreshes once more.
    onboarding.view().setSessionConnected(true);
    onboarding.view().setSessionConnected(false);
    // One entry for two calls: the repeated true was dropped because the flag did not change, and
    // only the switch to false was passed on.
    EXPECT_EQ(onboarding.recorder.take(), (Calls{"refresh false"}));
}

TEST(OnboardingWindow, PairingPageShowsTheCodeOfTheCurrentLink) {
    Onboarding onboarding(OnboardingPage::pairPhone, inputs(granted, granted));
    // The page hands out its card as a more general type, so the cast also checks that it really
    // is a PairingQRCard. It gives null otherwise, and the assertion stops the test before the
    // pointer is used.
    auto* card = qobject_cast<PairingQRCard*>(onboarding.view().pairPage()->qrCard());
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->showsCode());
    onboarding.view().setPairingLink(sampleLink());
    EXPECT_TRUE(card->showsCode());
    // Taking the link away must also clear the code, or the page would go on showing one that no
    // longer belongs to a current link.
    onboarding.view().setPairingLink(std::nullopt);
    EXPECT_FALSE(card->showsCode());
}

// A live session wins over the paired flag: with connected true the row names the phone even if
// paired is false, and falls back to "your phone" when there is no name. Without a session, paired
// alone decides between "Phone paired" and listening. The name with angle brackets must come back
// unchanged.
TEST(OnboardingWindow, PairingRowSaysWhoIsConnected) {
    struct Case {
        bool paired, connected;
        std::optional<std::string> name;
        PageStatus status;
        const char* text;
    };
    const Case cases[] = {
        {false, false, std::nullopt, PageStatus::waiting, "Listening for the phone…"},
        {true, false, std::nullopt, PageStatus::done, "Phone paired"},
        {true, true, "Pixel 8", PageStatus::done, "Connected to Pixel 8"},
        {true, true, std::nullopt, PageStatus::done, "Connected to your phone"},
        {false, true, "<b>x</b>", PageStatus::done, "Connected to <b>x</b>"},
    };
    for (const Case& c : cases) {
        qtApplication();
        PairPage page(new QWidget);
        page.setState(c.paired, c.connected, c.name);
        EXPECT_EQ(page.statusRow()->status(), c.status) << c.text;
        EXPECT_EQ(page.statusRow()->text(), QString::fromUtf8(c.text));
    }

    // A 64-character name without spaces is cut to fit beside the code, so the page keeps its width.
    Onboarding onboarding(OnboardingPage::pairPhone, inputs(granted, granted));
    // A name without spaces gives word wrapping no place to break, so the text itself has to be
    // shortened.
    onboarding.view().setPhoneName(std::string(64, 'W'));
    onboarding.view().setSessionConnected(true);
    const QString shown = onboarding.view().pairPage()->statusRow()->text();
    EXPECT_TRUE(shown.startsWith("Connected to W")) << shown.toStdString();
    // U+2026 is the single ellipsis character that marks the cut.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    onboarding.window.show();
    // The label has its real width only once the window is shown and laid out. Measured earlier,
    // the comparison below would mean little.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&onboarding.window));
    auto* label = onboarding.view().pairPage()->statusRow()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // The text may wrap at its spaces, so what has to fit is the longest piece that cannot break.
    // Splitting "Connected to WWW…" at spaces leaves the shortened name as the last piece, which
    // is measured in the label's own font.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown.split(' ').last()), label->width());
}

// Checks the footer on its own, from a flow and a state, without a view around it. An unknown
// permission is treated like a needed one: it still offers the settings button and "Not now". Once
// the page has what it asks for, the skip button goes and the primary one reads "Continue".
TEST(OnboardingWindow, FooterFollowsThePage) {
    struct Case {
        OnboardingPage page;
        bool openedSettings;
        OnboardingInputs in;
        bool back;
        const char* skip;  // nullptr: no skip button
        const char* primary;
        bool enabled;
    };
    const Case cases[] = {
        {OnboardingPage::welcome, false, inputs(needed, needed), false, nullptr, "Get started", true},
        {OnboardingPage::screenRecording, false, inputs(needed, needed), true, "Not now", "Open Desktop Settings",
         true},
        {OnboardingPage::screenRecording, true, inputs(needed, needed), true, "Not now", "Open Settings again", true},
        {OnboardingPage::screenRecording, false, inputs(granted, needed), true, nullptr, "Continue", true},
        {OnboardingPage::accessibility, false, inputs(granted, unknown), true, "Not now", "Open Desktop Settings",
         true},
        {OnboardingPage::accessibility, false, inputs(granted, granted), true, nullptr, "Continue", true},
        {OnboardingPage::pairPhone, false, inputs(granted, granted), true, "Pair later", "Waiting for phone…", false},
        {OnboardingPage::pairPhone, false, inputs(granted, granted, true), true, nullptr, "Continue", true},
        {OnboardingPage::ready, false, inputs(granted, granted, true), true, nullptr, "Continue", true},
        {OnboardingPage::away, false, inputs(granted, granted, true), true, nullptr, "Done", true},
    };
    for (const Case& c : cases) {
        qtApplication();
        // The three callbacks are empty because this test reads the buttons and does not press
        // them.
        OnboardingFooter footer({}, {}, {});
        footer.setState(OnboardingFlow{c.page, c.openedSettings}, OnboardingState{c.in});
        const QString where = QString::fromUtf8(c.primary);
        EXPECT_EQ(footer.backButton()->isVisibleTo(&footer), c.back) << where.toStdString();
        EXPECT_EQ(footer.skipButton()->isVisibleTo(&footer), c.skip != nullptr) << where.toStdString();
        if (c.skip) {
            EXPECT_EQ(footer.skipButton()->text(), c.skip);
        }
        EXPECT_EQ(footer.primaryButton()->text(), where);
        EXPECT_EQ(footer.primaryButton()->isEnabled(), c.enabled) << where.toStdString();
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(footer.primaryButton()->graphicsEffect());
        ASSERT_NE(effect, nullptr);
        // The opacity effect stays on the button in both states and only its value changes, so an
        // enabled button is expected to have an effect at 1.0, not none.
        EXPECT_DOUBLE_EQ(effect->opacity(), c.enabled ? 1.0 : 0.55);
    }
}

// With both permissions granted, three presses lead from welcome over the two permission pages to
// pairing. No phone is paired, so the primary button there is disabled and the fourth press must
// do nothing.
TEST(OnboardingWindow, ReturnPressesThePrimaryButtonOnlyWhileItIsEnabled) {
    Onboarding onboarding(OnboardingPage::welcome, inputs(granted, granted));
    onboarding.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&onboarding.window));
    onboarding.window.activateWindow();
    QTest::keyClick(&onboarding.window, Qt::Key_Return);
    EXPECT_EQ(onboarding.page(), OnboardingPage::screenRecording);
    QTest::keyClick(&onboarding.window, Qt::Key_Return);
    QTest::keyClick(&onboarding.window, Qt::Key_Return);
    EXPECT_EQ(onboarding.page(), OnboardingPage::pairPhone);
    QTest::keyClick(&onboarding.window, Qt::Key_Return);
    EXPECT_EQ(onboarding.page(), OnboardingPage::pairPhone);
}

TEST(OnboardingWindow, StepDotsFollowThePage) {
    const QColor amber = Theme::amber(), mint = Theme::mint(), stroke = Theme::stroke();
    // The colour of a page that was passed without a result, such as a skipped permission: amber
    // at 45 percent opacity, which tells it apart from the full amber of the current page.
    const QColor before = Theme::withOpacity(Theme::amber(), 0.45);
    struct Case {
        OnboardingPage page;
        OnboardingInputs in;
        std::vector<QColor> colours;  // screenRecording ... away
    };
    // A finished step is mint wherever the current page is, then the current page is amber, passed
    // pages are faded amber and pages ahead are stroke. In the last case, on the away page, the
    // screen is granted (mint), input is unknown (faded), the phone is paired (mint), ready is
    // merely passed (faded) and away is current (amber).
    const Case cases[] = {
        {OnboardingPage::welcome, inputs(needed, needed), {stroke, stroke, stroke, stroke, stroke}},
        {OnboardingPage::screenRecording, inputs(needed, needed), {amber, stroke, stroke, stroke, stroke}},
        // A granted permission stays mint, also on its own page.
        {OnboardingPage::screenRecording, inputs(granted, needed), {mint, stroke, stroke, stroke, stroke}},
        {OnboardingPage::pairPhone, inputs(needed, granted), {before, mint, amber, stroke, stroke}},
        {OnboardingPage::away, inputs(granted, unknown, true), {mint, before, mint, before, amber}},
    };
    for (const Case& c : cases) {
        qtApplication();
        StepDots dots;
        dots.setState(OnboardingFlow{c.page, false}, OnboardingState{c.in});
        // Dot i stands for page i + 1, because the welcome page has the value 0 and no dot. Index
        // 0 in the colours is therefore screen recording, and index 4 is away.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(dots.color(static_cast<OnboardingPage>(i + 1)), c.colours[static_cast<size_t>(i)])
                << "page " << static_cast<int>(c.page) << " dot " << i + 1;
    }

    // The view keeps its dots on the page it shows.
    Onboarding onboarding(OnboardingPage::welcome);
    onboarding.primary().click();
    EXPECT_EQ(onboarding.view().stepDots()->color(OnboardingPage::screenRecording), amber);
    EXPECT_EQ(onboarding.view().stepDots()->counterText(), "1/5");
    onboarding.footer().skipButton()->click();
    // "Not now" leaves screen recording without a grant, so its dot fades instead of turning mint.
    EXPECT_EQ(onboarding.view().stepDots()->color(OnboardingPage::screenRecording), before);
    EXPECT_EQ(onboarding.view().stepDots()->counterText(), "2/5");
}

TEST(OnboardingWindow, GrantedPermissionPageShowsMintAndNoHints) {
    Onboarding onboarding(OnboardingPage::screenRecording, inputs(granted, needed));
    auto* screen = onboarding.view().permissionPage(OnboardingPage::screenRecording);
    EXPECT_EQ(screen->header()->tint(), Theme::mint());
    EXPECT_EQ(screen->statusRow()->status(), PageStatus::done);
    EXPECT_EQ(screen->statusRow()->text(), "Allowed: Varno can show this screen");
    EXPECT_FALSE(onboarding.shown(screen->hint()));
    EXPECT_FALSE(onboarding.shown(screen->relaunchHint()));

    // Both permission pages exist and follow the inputs at the same time, so the one not on screen
    // can be checked as well.
    auto* input = onboarding.view().permissionPage(OnboardingPage::accessibility);
    EXPECT_EQ(input->header()->tint(), Theme::amber());
    EXPECT_EQ(input->statusRow()->text(), "Not allowed yet");
    // shown() would be false here whatever the hint does, because its page is not the current one.
    // isHidden() looks at the hint's own flag instead.
    EXPECT_FALSE(input->hint()->isHidden());
}

// The sound control has three states, and a grant beats a request still in progress: it turns to
// granted while requesting is true and stays so when the request ends.
TEST(OnboardingWindow, ReadyPageSoundControlAndLoginSwitch) {
    Onboarding onboarding(OnboardingPage::ready, inputs(granted, granted, true, needed));
    auto* ready = onboarding.view().readyPage();
    EXPECT_EQ(ready->soundControl(), ReadyPage::SoundControl::allow);
    ready->allowButton()->click();
    // The order counts: sound is asked for first and the refresh follows.
    EXPECT_EQ(onboarding.recorder.take(), (Calls{"sound", "refresh"}));
    onboarding.view().setMacSoundRequesting(true);
    EXPECT_EQ(ready->soundControl(), ReadyPage::SoundControl::requesting);
    onboarding.view().setInputs(inputs(granted, granted, true, granted));
    EXPECT_EQ(ready->soundControl(), ReadyPage::SoundControl::granted);
    onboarding.view().setMacSoundRequesting(false);
    EXPECT_EQ(ready->soundControl(), ReadyPage::SoundControl::granted);

    // The switch shows the registration: a click asks, and it changes only once the model says so.
    EXPECT_FALSE(ready->loginSwitch()->isChecked());
    ready->loginSwitch()->click();
    EXPECT_EQ(onboarding.recorder.take(), (Calls{"login on"}));
    EXPECT_FALSE(ready->loginSwitch()->isChecked());
    onboarding.view().setLoginItemRegistered(true);
    EXPECT_TRUE(ready->loginSwitch()->isChecked());
    ready->loginSwitch()->click();
    EXPECT_EQ(onboarding.recorder.take(), (Calls{"login off"}));
    // Switching off works like switching on. The click sends "login off", and the switch stays
    // checked because no new registration state has come back.
    EXPECT_TRUE(ready->loginSwitch()->isChecked());
}

TEST(OnboardingWindow, AwayPageFollowsTheTailscaleAddress) {
    qtApplication();
    std::optional<std::string> address;
    // The lambda captures address by reference, so a later assignment is seen the next time the
    // page asks. The page has already asked once by the time it is built, as the row is filled in
    // before any call to refreshAddress().
    AwayPage page([&] { return address; });
    EXPECT_EQ(page.statusRow()->status(), PageStatus::needed);
    EXPECT_EQ(page.statusRow()->text(), "No Tailscale address on this computer");
    address = "100.101.102.103";
    page.refreshAddress();
    EXPECT_EQ(page.statusRow()->status(), PageStatus::done);
    EXPECT_EQ(page.statusRow()->text(), "Tailscale address found: 100.101.102.103");
    address.reset();
    page.refreshAddress();
    EXPECT_EQ(page.statusRow()->text(), "No Tailscale address on this computer");
    EXPECT_TRUE(page.link()->text().contains(AwayPage::downloadUrl));

    // It checks every three seconds while on screen, and not otherwise.
    EXPECT_FALSE(page.checking());
    page.show();
    // Checking starts and stops with show() and hide() themselves, so no waiting is needed before
    // either expectation.
    EXPECT_TRUE(page.checking());
    page.hide();
    EXPECT_FALSE(page.checking());
}

TEST(OnboardingWindow, PollsFastOnlyWhileOnScreen) {
    Onboarding onboarding(OnboardingPage::welcome);
    onboarding.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&onboarding.window));
    onboarding.window.close();
    // Exactly two entries: building the window asks for no polling rate, showing it asks for the
    // fast one and closing it for the slow one.
    EXPECT_EQ(onboarding.recorder.take(), (Calls{"poll fast", "poll slow"}));
    // Closing the window records no progress.
    EXPECT_FALSE(onboarding.progress.welcomeSeen());
    EXPECT_FALSE(onboarding.progress.completed());
}

TEST(OnboardingWindow, ScreenshotsOfEveryPage) {
    // The folder sits beside the binary directory: with binaries in build/bin, cleanPath turns
    // build/bin/../screenshots into build/screenshots. mkpath also succeeds when the folder
    // already exists.
    const QString folder = QDir::cleanPath(QString(KESTRUNE_BIN_DIR) + "/../screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Shot {
        OnboardingPage page;
        const char* name;
        OnboardingInputs in;
    };
    const Shot shots[] = {
        {OnboardingPage::welcome, "welcome", inputs(needed, needed)},
        {OnboardingPage::screenRecording, "screenRecording", inputs(needed, needed)},
        {OnboardingPage::accessibility, "accessibility", inputs(granted, granted)},
        {OnboardingPage::pairPhone, "pairPhone", inputs(granted, granted)},
        {OnboardingPage::ready, "ready", inputs(granted, granted, true)},
        {OnboardingPage::away, "away", inputs(granted, granted, true)},
    };
    for (const Shot& shot : shots) {
        Onboarding onboarding(shot.page, shot.in);
        onboarding.recorder.tailscale = "100.101.102.103";
        // Takes this picture in the state after the request, with the row waiting and the restart
        // offered, which shows more than the untouched page.
        if (shot.page == OnboardingPage::screenRecording) onboarding.primary().click();
        onboarding.view().setPairingLink(sampleLink());
        onboarding.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&onboarding.window));
        // Without this wait the picture could catch a page halfway through its fade.
        ASSERT_TRUE(QTest::qWaitFor([&] { return onboarding.view().settled(); }, 2000));
        const QString path = folder + "/onboarding-" + shot.name + ".png";
        const QPixmap pixels = onboarding.window.grab();
        // The grabbed picture is in device pixels: at a ratio of 2 it measures 1120 by 1280 for
        // the same 560 by 640 window.
        EXPECT_EQ(pixels.size(), QSize(560, 640) * pixels.devicePixelRatio());
        EXPECT_TRUE(pixels.save(path)) << path.toStdString();
        if (shot.page == OnboardingPage::pairPhone) {
            // The code on the pairing page is drawn crisply enough for a camera: it reads back as the link.
            const auto decoded = testing::runProgram({"zbarimg", "--raw", "-q", path.toStdString()},
                                                     std::chrono::seconds(20));
            // zbarimg ends with a nonzero status when it finds no code in the picture. With --raw
            // it prints the content without a prefix for the code type, so the first line can be
            // compared with the link directly.
            ASSERT_EQ(decoded.status, 0);
            ASSERT_FALSE(decoded.lines.empty());
            EXPECT_EQ(decoded.lines.front(), sampleLink());
        }
    }
}

}  // namespace
}  // namespace kestrune::tray
