// The menu-bar extra over a real model: what the menu shows for the model's state, and what each choice
// does (the login switch, a sharing switch, reset pairing with and without the user's consent, the
// windows by name, quit).
#include "app/tray/MenuBarExtra.h"
#include "app/tray/access/DeviceDateText.h"
#include "app/tray/permissions/QtMainThread.h"
#include "core/App/MenuActions.h"
#include "core/Onboarding/OnboardingProgressStore.h"
#include "tests/app/QtTestApplication.h"
#include "tests/fixtures/fakes/FakeLoginItem.h"
#include "tests/fixtures/fakes/FakePermissionProbe.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrune::tray {
namespace {

// A real AppModel is joined to a MenuBarExtra over in-memory settings and fakes, with no server
// behind it. Tests work in two directions: they change the model and read the menu through
// snapshot(), or pass a choice to choose() and look at the model, the settings or the trace lines.
// Sharing choices are built from the rows found by title, so their action and argument are the
// ones the section produced. The confirmations and quit are closures, so no dialog has to be
// answered.
struct Extra {
    Extra() {
        testing::qtTestApplication();
        TrayIcon::loadResources();
        AppModel::Parts modelParts;
        modelParts.settings = settings;
        modelParts.loginItem = loginItem;
        // Lines are added without a lock, which relies on the trace being written from the test's
        // own thread.
        modelParts.trace = [this](std::string_view line) { lines.emplace_back(line); };
        modelParts.makeMonitor = [this] {
            return PermissionsMonitor::create(probe, settings, qtMainThread(), [] {});
        };
        model = std::make_unique<AppModel>(modelParts);
        MenuBarExtra::Parts parts;
        parts.trace = modelParts.trace;
        // Reads the flag at each call, so a test can change the user's answer after the menu is
        // built.
        parts.confirmResetPairing = [this] { return resetConfirmed; };
        parts.confirmRevoke = [](const PairedDevice&) { return true; };
        // Counted only, because really quitting would end the application that the tests share.
        parts.quit = [this] { ++quits; };
        extra = std::make_unique<MenuBarExtra>(*model, parts);
    }

    std::shared_ptr<testing::MemorySettingsStore> settings = std::make_shared<testing::MemorySettingsStore>();
    std::shared_ptr<testing::FakeLoginItem> loginItem = std::make_shared<testing::FakeLoginItem>();
    std::shared_ptr<testing::FakePermissionProbe> probe = std::make_shared<testing::FakePermissionProbe>();
    std::vector<std::string> lines;
    bool resetConfirmed = false;
    int quits = 0;
    // Declared before extra, which is built on a reference to the model, so the model is destroyed
    // after it.
    std::unique_ptr<AppModel> model;
    std::unique_ptr<MenuBarExtra> extra;
};

// Searches depth first, a row before its children, and returns the first match or null. The
// pointer leads into rows, so the snapshot must be kept in a variable while it is used.
const MenuItem* find(const std::vector<MenuItem>& rows, const std::string& title) {
    for (const auto& row : rows) {
        if (row.title == title) return &row;
        if (auto* inside = find(row.children, title)) return inside;
    }
    return nullptr;
}

TEST(MenuBarExtra, SnapshotFollowsTheModel) {
    Extra e;
    e.model->setServerState(SessionServer::ServerState::failed("Address already in use"));
    e.model->setTransferNote("Sent to phone: saved");
    e.model->setSessionConnected(true);
    e.model->setPhoneName("Pixel");
    const auto snapshot = e.extra->snapshot();
    EXPECT_EQ(snapshot.serverFailure, "Address already in use");
    EXPECT_TRUE(snapshot.sessionConnected);
    EXPECT_EQ(snapshot.phoneName, "Pixel");
    EXPECT_EQ(snapshot.transferNote, "Sent to phone: saved");
    EXPECT_FALSE(snapshot.sharingSection.empty()) << "the sharing section's rows are in the menu";
    // A snapshot does not change after it is taken, so a new one is needed to see that the failure
    // text went away with the failed state.
    e.model->setServerState(SessionServer::ServerState::running(51920));
    EXPECT_FALSE(e.extra->snapshot().serverFailure);
}

TEST(MenuBarExtra, SharingRowsComeFromTheSectionAndTheirChoicesReachTheAccessModel) {
    Extra e;
    e.model->access->setDevices({{"abc", "Pixel", currentDate(), currentDate()}});
    const auto snapshot = e.extra->snapshot();
    // Building the rows from the same inputs and comparing them whole shows that the menu neither
    // adds, drops nor reorders any.
    EXPECT_EQ(snapshot.sharingSection, SharingMenuSection::rows(e.model->access->settings(), e.model->access->devices(),
                                                                e.model->serverState(), deviceDateText));

    // A switch comes back with its new value.
    const auto* keepAwake = find(snapshot.sharingSection, "Keep Computer Awake While Sharing");
    // ASSERT ends the test here, before a missing row would be dereferenced.
    ASSERT_NE(keepAwake, nullptr);
    // The third value is the switch's new state, so false turns keepAwake off.
    e.extra->choose({keepAwake->action, keepAwake->argument, false});
    EXPECT_FALSE(e.model->access->settings().keepAwake);
    const auto* startOnLaunch = find(snapshot.sharingSection, "Start Sharing When the App Opens");
    ASSERT_NE(startOnLaunch, nullptr);
    e.extra->choose({startOnLaunch->action, startOnLaunch->argument, false});
    EXPECT_FALSE(e.model->access->settings().startOnLaunch);

    // A revoke carries its phone; confirmed without a server it changes nothing.
    const auto* revoke = find(snapshot.sharingSection, "Revoke\u2026");
    ASSERT_NE(revoke, nullptr);
    // The device's id travels as the argument; the row's title is the same for any phone.
    EXPECT_EQ(revoke->argument, "abc");
    e.extra->choose({revoke->action, revoke->argument, false});
    // confirmRevoke answers yes in this setup, so the device stays because there is no server, not
    // because the user declined.
    EXPECT_EQ(e.model->access->devices().size(), 1u);
}

TEST(MenuBarExtra, ChoicesActOnTheModel) {
    Extra e;
    // The sharing switch is saved through the access model.
    const auto snapshot = e.extra->snapshot();
    const auto* allow = find(snapshot.sharingSection, "Allow Control from Phone");
    ASSERT_NE(allow, nullptr);
    e.extra->choose({allow->action, allow->argument, false});
    EXPECT_FALSE(e.model->access->settings().allowControl);

    e.extra->choose({MenuActions::launchAtLogin, "", true});
    EXPECT_TRUE(e.model->loginItemRegistered());
    // A store made afresh over the same settings reads what was really saved. Switching on clears
    // the opt-out, and switching off below sets it.
    EXPECT_FALSE(OnboardingProgressStore(e.settings).loginItemOptedOut());
    e.extra->choose({MenuActions::launchAtLogin, "", false});
    EXPECT_FALSE(e.model->loginItemRegistered());
    EXPECT_TRUE(OnboardingProgressStore(e.settings).loginItemOptedOut());

    int picks = 0, setups = 0;
    // There is no delegate here to fill in these two actions, so the test supplies counters.
    e.model->pickFile = [&] { ++picks; };
    e.model->showOnboarding = [&] { ++setups; };
    e.extra->choose({MenuActions::sendFile, "", false});
    e.extra->choose({MenuActions::showSetup, "", false});
    e.extra->choose({MenuActions::quit, "", false});
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(e.quits, 1);
}

TEST(MenuBarExtra, ResetPairingAsksFirstAndWithoutAServerFails) {
    Extra e;
    e.extra->choose({MenuActions::resetPairing, "", false});  // "Cancel": nothing, not even a line
    EXPECT_TRUE(e.lines.empty());
    e.resetConfirmed = true;
    e.extra->choose({MenuActions::resetPairing, "", false});  // no server reference: the reset fails
    // The whole list is compared, so the confirmed reset wrote exactly one line and the cancelled
    // one none.
    EXPECT_EQ(e.lines, std::vector<std::string>{"reset pairing: FAILED"});
    const auto windows = QApplication::topLevelWidgets();
    // A failed reset must not bring up the pairing window.
    EXPECT_TRUE(std::none_of(windows.begin(), windows.end(),
                             [](QWidget* w) { return w->objectName() == "pairing" && w->isVisible(); }));
}

TEST(MenuBarExtra, WindowsOpenByNameAndAreReused) {
    Extra e;
    e.extra->choose({MenuActions::showPairing, "", false});
    e.extra->choose({MenuActions::showAnywhere, "", false});
    QWidget* pairing = nullptr;
    QWidget* anywhere = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // The visibility check passes over hidden windows of the same name that another test may
        // have left.
        if (window->objectName() == "pairing" && window->isVisible()) pairing = window;
        if (window->objectName() == "anywhere" && window->isVisible()) anywhere = window;
    }
    ASSERT_NE(pairing, nullptr);
    ASSERT_NE(anywhere, nullptr);
    // Hidden first, so that the same pointer becoming visible again shows that the window was
    // reused and not made anew.
    pairing->hide();
    e.extra->openWindow("pairing");
    EXPECT_TRUE(pairing->isVisible()) << "the same window comes back";
}

}  // namespace
}  // namespace kestrune::tray
