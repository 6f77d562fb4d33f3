/*
 * Connects the tray menu to the model in both directions. Each changed() signal rebuilds a full
 * snapshot that the menu is updated from, and a menu choice comes back as an action name that
 * choose() routes to the model, a window, the sharing section or quitting. The pairing and
 * anywhere windows are created on first use and kept for later openings.
 */
#include "app/tray/MenuBarExtra.h"

#include "app/tray/WindowFront.h"
#include "app/tray/access/DeviceDateText.h"
#include "app/tray/access/RevokeConfirmation.h"
#include "app/tray/menu/ResetPairingAlert.h"
#include "core/App/MenuActions.h"
#include "core/App/ResetPairingAction.h"

#include <QApplication>
#include <QMenu>

namespace kestrune::tray {

MenuBarExtra::MenuBarExtra(AppModel& model, Parts parts, QObject* parent)
    : QObject(parent), model_(model), parts_(std::move(parts)), icon_(model) {
    // Empty hooks get their real implementations here, so later code can call them without
    // checking. The trace and the away page stay as given.
    if (!parts_.confirmResetPairing) parts_.confirmResetPairing = [] { return confirmResetPairing(); };
    if (!parts_.confirmRevoke) parts_.confirmRevoke = [](const PairedDevice& device) { return RevokeConfirmation::ask(device); };
    if (!parts_.quit) parts_.quit = [] { QApplication::quit(); };
    icon_.setMenu(menu_.menu());
    menu_.onChoice = [this](const MenuChoice& choice) { choose(choice); };
    connect(&model_, &AppModel::changed, this, &MenuBarExtra::refresh);
    // The signal reports later changes only, so the menu is filled once by hand.
    refresh();
}

MenuBarExtra::~MenuBarExtra() {
    // The windows are created without a parent, so they are deleted here. Their callbacks use this
    // object and must not outlive it; a window that was never opened or is already gone is a null
    // pointer, which delete ignores.
    delete pairingWindow_.data();
    delete anywhereWindow_.data();
}

MenuSnapshot MenuBarExtra::snapshot() const {
    MenuSnapshot snapshot;
    const auto& state = model_.serverState();
    // The error text is copied only for a failed server, so in other states the snapshot's failure
    // keeps its default.
    if (state.kind == SessionServer::ServerState::Kind::failed) snapshot.serverFailure = state.error;
    snapshot.sessionConnected = model_.sessionConnected();
    snapshot.phoneName = model_.phoneName();
    snapshot.permissions = model_.monitor->inputs();
    snapshot.onboardingCompleted = model_.monitor->progress().completed();
    snapshot.transferNote = model_.transferNote();
    snapshot.loginItemRegistered = model_.loginItemRegistered();
    snapshot.sharingSection =
        SharingMenuSection::rows(model_.access->settings(), model_.access->devices(), state, deviceDateText);
    return snapshot;
}

void MenuBarExtra::refresh() { menu_.update(snapshot()); }

// Compares the action name with the fixed ones first and offers the rest to the sharing section. A
// name nobody handles does nothing.
void MenuBarExtra::choose(const MenuChoice& choice) {
    const std::string& action = choice.action;
    if (action == MenuActions::statusAppeared) {
        model_.monitor->refresh(model_.sessionConnected());
    } else if (action == MenuActions::showPairing) {
        WindowFront::open("pairing", [this](const QString& id) { openWindow(id); });
    } else if (action == MenuActions::sendFile) {
        // These hooks are empty until launch installs them, so a choice made earlier is ignored.
        if (model_.pickFile) model_.pickFile();
    } else if (action == MenuActions::showSetup) {
        if (model_.showOnboarding) model_.showOnboarding();
    } else if (action == MenuActions::showAnywhere) {
        WindowFront::open("anywhere", [this](const QString& id) { openWindow(id); });
    } else if (action == MenuActions::launchAtLogin) {
        model_.setLoginItem(choice.checked);
    } else if (action == MenuActions::resetPairing) {
        resetPairing();
    } else if (action == MenuActions::quit) {
        parts_.quit();
    } else if (SharingMenuSection::handles(choice)) {
        SharingMenuSection::perform(choice, *model_.access, parts_.confirmRevoke);
    }
}

void MenuBarExtra::resetPairing() {
    // Supplies the steps of the reset as callbacks; the question comes from parts_, so it can be
    // replaced, and the new key comes from the model.
    ResetPairingAction reset;
    reset.confirm = parts_.confirmResetPairing;
    reset.reset = [this] { return model_.resetPairing(); };
    reset.trace = parts_.trace;
    reset.openPairing = [this] { WindowFront::open("pairing", [this](const QString& id) { openWindow(id); }); };
    reset.run();
}

void MenuBarExtra::openWindow(const QString& identifier) {
    if (identifier == "pairing") {
        // The guarded pointer becomes null if the window is destroyed elsewhere, and the next
        // opening then makes a new one.
        if (!pairingWindow_) {
            pairingWindow_ = new PairingWindow;
            // Sets the present link at once, since changed() may not come again soon. The window
            // is the connection's context, so the updates end when it is destroyed.
            pairingWindow_->setPairingLink(model_.pairingLink());
            connect(&model_, &AppModel::changed, pairingWindow_,
                    [this] { pairingWindow_->setPairingLink(model_.pairingLink()); });
        }
        pairingWindow_->show();
    } else if (identifier == "anywhere") {
        if (!anywhereWindow_) {
            anywhereWindow_ = new AnywhereWindow(parts_.makeAwayPage);
            anywhereWindow_->onShowPairing = [this] {
                WindowFront::open("pairing", [this](const QString& id) { openWindow(id); });
            };
        }
        anywhereWindow_->show();
    }
}

}  // namespace kestrune::tray
