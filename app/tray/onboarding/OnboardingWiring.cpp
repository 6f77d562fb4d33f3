/*
 * Connects the onboarding window to the application model in both directions. Actions on the pages
 * go out through hooks to the permissions monitor or the model, and each change signal from the
 * model runs one function that copies the current values into the view.
 */
#include "app/tray/onboarding/OnboardingWiring.h"

#include "app/tray/AppModel.h"
#include "app/tray/onboarding/OnboardingView.h"
#include "app/tray/onboarding/OnboardingWindow.h"
#include "core/Pairing/PairingHosts.h"

#include <QPointer>

namespace kestrune::tray {

// The returned function shares ownership of the address source, so it can be called after the
// caller has let go of its own pointer.
AwayPage::AddressSource tailscaleAddressSource(std::shared_ptr<InterfaceAddresses> addresses) {
    return [addresses = std::move(addresses)]() -> std::optional<std::string> {
        if (!addresses) return std::nullopt;
        return PairingHosts::currentTailscaleAddress(*addresses);
    };
}

OnboardingWindow* makeOnboardingWindow(AppModel& model, std::shared_ptr<InterfaceAddresses> addresses,
                                       OnboardingPage start) {
    // The hooks keep the monitor, and so the progress store the view writes, alive as long as the view.
    const std::shared_ptr<PermissionsMonitor> monitor = model.monitor;
    // The model is held weakly: once it is destroyed, the login switch and the follow function do
    // nothing.
    QPointer<AppModel> weakModel(&model);
    OnboardingHooks hooks;
    hooks.startPolling = [monitor](bool fast) { monitor->start(fast); };
    hooks.refresh = [monitor](std::optional<bool> connected) { monitor->refresh(connected); };
    hooks.request = [monitor](OnboardingStep step) { monitor->request(step); };
    hooks.relaunch = [monitor] { monitor->relaunch(); };
    hooks.requestMacSound = [monitor] { monitor->requestMacSound(); };
    hooks.setLoginItem = [weakModel](bool on) {
        if (weakModel) weakModel->setLoginItem(on);
    };
    hooks.tailscaleAddress = tailscaleAddressSource(std::move(addresses));

    // The window gets no parent, so deleting it is up to the caller.
    auto* window = new OnboardingWindow(OnboardingFlow{start, false}, monitor->inputs(), model.sessionConnected(),
                                        monitor->progress(), std::move(hooks));
    OnboardingView* view = window->view();
    const auto follow = [view, monitor, weakModel] {
        if (!weakModel) return;
        // The name goes in before the session flag, so the row that announces a new connection can
        // name the phone at once.
        view->setPhoneName(weakModel->phoneName());
        view->setPairingLink(weakModel->pairingLink());
        view->setLoginItemRegistered(weakModel->loginItemRegistered());
        view->setMacSoundRequesting(monitor->macSoundRequesting());
        view->setInputs(monitor->inputs());
        view->setSessionConnected(weakModel->sessionConnected());
    };
    // Fills in what the constructor does not take, such as the name and link. Inputs equal to
    // those passed above are ignored by setInputs, so they cause no move.
    follow();
    // With the view as context, Qt drops the connection when the view is destroyed, and follow
    // cannot run on a dead pointer.
    QObject::connect(&model, &AppModel::changed, view, follow);
    return window;
}

}  // namespace kestrune::tray
