// The onboarding window as the application delegate makes it, over the real application model and
// permissions monitor with permissions a fake probe reports: the window follows the model's changes and
// its actions reach the monitor and the model.
#include "app/tray/AppDelegate.h"
#include "app/tray/AppModel.h"
#include "app/tray/onboarding/OnboardingFooter.h"
#include "app/tray/onboarding/OnboardingView.h"
#include "app/tray/onboarding/OnboardingWindow.h"
#include "app/tray/ToggleSwitch.h"
#include "app/tray/onboarding/AwayPage.h"
#include "app/tray/onboarding/GrantStatusRow.h"
#include "app/tray/onboarding/PairPage.h"
#include "app/tray/onboarding/ReadyPage.h"
#include "app/tray/pairing/PairingQRCard.h"
#include "app/tray/permissions/QtMainThread.h"
#include "tests/app/QtTestApplication.h"
#include "tests/fixtures/fakes/FakeLoginItem.h"
#include "tests/fixtures/fakes/FakePermissionProbe.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <memory>

namespace kestrune::tray {
namespace {

// Reports whatever list the test puts in addresses and no host names. The list is public and the
// object is shared with the delegate, so a test can fill it after Wired is built.
class TailscaleAddresses final : public InterfaceAddresses {
public:
    std::vector<std::string> ipv4Addresses() const override { return addresses; }
    std::optional<std::string> hostName() const override { return std::nullopt; }
    std::optional<std::string> multicastHostName() const override { return std::nullopt; }
    std::vector<std::string> addresses;
};

struct Wired {
    // The fakes already exist when this body runs, through their member initialisers, so it only
    // sets the starting permissions: screen granted, input and sound needed. The application has
    // to come before the delegate.
    explicit Wired(std::shared_ptr<LoginItem> loginItem = nullptr) {
        testing::qtTestApplication();
        probe->setScreen({PermissionStatus::granted, ""});
        probe->setInput({PermissionStatus::needed, "no XTEST"});
        probe->setSound({PermissionStatus::needed, ""});
        AppDelegate::Parts parts;
        parts.settings = settings;
        parts.addresses = addresses;
        parts.loginItem = std::move(loginItem);
        // The lambda captures this, so the Wired object must stay in place while the delegate may
        // call it. The monitor gets the same settings store as the delegate, so both see the same
        // recorded progress.
        parts.makeMonitor = [this] { return PermissionsMonitor::create(probe, settings, qtMainThread(), [] {}); };
        delegate = std::make_unique<AppDelegate>(std::move(parts));
        model = &delegate->model();
        // Reads the probe once, so that the starting permissions are in the monitor before a test
        // opens a window.
        model->monitor->refresh();
    }

    // The caller owns the returned window. Tests declare it after Wired, so it is destroyed before
    // the delegate and the model it was made from.
    std::unique_ptr<OnboardingWindow> open(OnboardingPage start) {
        auto* window = qobject_cast<OnboardingWindow*>(delegate->makeOnboardingWindow(start));
        EXPECT_NE(window, nullptr);
        return std::unique_ptr<OnboardingWindow>(window);
    }

    std::shared_ptr<testing::MemorySettingsStore> settings = std::make_shared<testing::MemorySettingsStore>();
    std::shared_ptr<testing::FakePermissionProbe> probe = std::make_shared<testing::FakePermissionProbe>();
    std::shared_ptr<TailscaleAddresses> addresses = std::make_shared<TailscaleAddresses>();
    // Declared after the fakes so that it is destroyed before them. The plain model pointer below
    // points into the delegate and is valid only as long as it lives.
    std::unique_ptr<AppDelegate> delegate;
    AppModel* model = nullptr;
};

TEST(OnboardingWiring, MovesOnAsTheMonitorSeesGrantsAndAPhoneConnects) {
    Wired wired;
    auto window = wired.open(OnboardingPage::accessibility);
    OnboardingView& view = *window->view();
    QPushButton& primary = *view.footer()->primaryButton();

    // "Open Desktop Settings" asks the monitor, which opens the input settings.
    primary.click();
    EXPECT_EQ(wired.probe->openedPanes(), std::vector<SettingsPane>{SettingsPane::accessibility});
    EXPECT_EQ(primary.text(), "Open Settings again");

    wired.probe->setInput({PermissionStatus::granted, ""});
    // Changing the probe does nothing by itself; the monitor notices at its next refresh. The page
    // is checked right afterwards, so the change must reach the view within this call.
    wired.model->monitor->refresh();
    EXPECT_EQ(view.flow().page, OnboardingPage::pairPhone);

    // The pairing code follows the model's link once it has one.
    auto* card = qobject_cast<PairingQRCard*>(view.pairPage()->qrCard());
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->showsCode());

    // A phone connects: the monitor marks it paired, and the page moves on.
    wired.model->setPhoneName("Pixel 8");
    // The name is set first, so the row can name the phone as soon as the session begins. This one
    // call also marks the phone as paired and brings the page to ready, which completes
    // onboarding.
    wired.model->setSessionConnected(true);
    EXPECT_EQ(view.pairPage()->statusRow()->text(), "Connected to Pixel 8");
    EXPECT_TRUE(wired.model->monitor->progress().everPaired());
    EXPECT_EQ(view.flow().page, OnboardingPage::ready);
    EXPECT_TRUE(wired.model->monitor->progress().completed());
}

TEST(OnboardingWiring, PollsFastWhileShownAndDoneClosesTheWindow) {
    Wired wired;
    wired.addresses->addresses = {"192.168.1.20", "100.101.102.103"};
    auto window = wired.open(OnboardingPage::away);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(wired.model->monitor->pollInterval(), PermissionsMonitor::fastInterval);
    EXPECT_EQ(window->view()->awayPage()->tailscale(), "100.101.102.103");

    window->view()->footer()->primaryButton()->click();
    // The test's pointer still owns the closed window, so it can be asked whether it is visible.
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(wired.model->monitor->progress().completed());
    EXPECT_EQ(wired.model->monitor->pollInterval(), PermissionsMonitor::slowInterval);
}

TEST(OnboardingWiring, TheLoginSwitchShowsWhetherTheLoginItemIsRegistered) {
    auto loginItem = std::make_shared<testing::FakeLoginItem>();
    Wired wired(loginItem);
    auto window = wired.open(OnboardingPage::ready);
    ToggleSwitch& toggle = *window->view()->readyPage()->loginSwitch();

    toggle.click();
    EXPECT_TRUE(loginItem->enabled);
    // The switch shows the state that came back from the login item, not the click itself.
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_FALSE(wired.model->monitor->progress().loginItemOptedOut());

    // A failed change leaves the switch where the login item is, and the user's choice recorded.
    loginItem->failure = "no autostart folder";
    toggle.click();
    EXPECT_TRUE(loginItem->enabled);
    EXPECT_TRUE(toggle.isChecked());
    // The click meant "off", and that wish is kept although the login item could not be changed
    // and is still enabled.
    EXPECT_TRUE(wired.model->monitor->progress().loginItemOptedOut());
}

}  // namespace
}  // namespace kestrune::tray
