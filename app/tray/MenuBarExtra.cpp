#include "app/tray/MenuBarExtra.h"

#include "app/tray/WindowFront.h"
#include "app/tray/access/DeviceDateText.h"
#include "app/tray/access/RevokeConfirmation.h"
#include "app/tray/menu/ResetPairingAlert.h"
#include "core/App/MenuActions.h"
#include "core/App/ResetPairingAction.h"

#include <QApplication>
#include <QMenu>

#include <map>

namespace kestrune::tray {

namespace {

constexpr std::string_view sharingPrefix = "sharing.";

const std::map<SharingMenuAction::Kind, std::string>& sharingNames() {
    static const std::map<SharingMenuAction::Kind, std::string> names = {
        {SharingMenuAction::Kind::startSharing, "startSharing"},
        {SharingMenuAction::Kind::stopSharing, "stopSharing"},
        {SharingMenuAction::Kind::setAllowControl, "setAllowControl"},
        {SharingMenuAction::Kind::setKeepAwake, "setKeepAwake"},
        {SharingMenuAction::Kind::setStartOnLaunch, "setStartOnLaunch"},
        {SharingMenuAction::Kind::revoke, "revoke"},
    };
    return names;
}

MenuItem menuRow(const SharingMenuRow& row) {
    std::string action;
    if (auto found = sharingNames().find(row.action.kind); found != sharingNames().end())
        action = std::string(sharingPrefix) + found->second;
    switch (row.kind) {
    case SharingMenuRow::Kind::button: {
        MenuItem item = MenuItem::button(row.text, action, row.enabled);
        item.argument = row.action.deviceKey;
        return item;
    }
    case SharingMenuRow::Kind::toggle: {
        MenuItem item = MenuItem::toggle(row.text, action, row.checked);
        item.enabled = row.enabled;
        return item;
    }
    case SharingMenuRow::Kind::label: return MenuItem::textLine(row.text);
    case SharingMenuRow::Kind::divider: return MenuItem::separatorLine();
    case SharingMenuRow::Kind::submenu: {
        std::vector<MenuItem> children;
        for (const auto& child : row.submenu) children.push_back(menuRow(child));
        MenuItem item = MenuItem::submenu(row.text, std::move(children));
        item.enabled = row.enabled;
        return item;
    }
    }
    return MenuItem::textLine(row.text);
}

}  // namespace

MenuBarExtra::MenuBarExtra(AppModel& model, Parts parts, QObject* parent)
    : QObject(parent), model_(model), parts_(std::move(parts)), icon_(model) {
    if (!parts_.confirmResetPairing) parts_.confirmResetPairing = [] { return confirmResetPairing(); };
    if (!parts_.confirmRevoke) parts_.confirmRevoke = [](const PairedDevice& device) { return RevokeConfirmation::ask(device); };
    if (!parts_.quit) parts_.quit = [] { QApplication::quit(); };
    icon_.setMenu(menu_.menu());
    menu_.onChoice = [this](const MenuChoice& choice) { choose(choice); };
    connect(&model_, &AppModel::changed, this, &MenuBarExtra::refresh);
    refresh();
}

MenuBarExtra::~MenuBarExtra() {
    delete pairingWindow_.data();
    delete anywhereWindow_.data();
}

std::vector<MenuItem> MenuBarExtra::menuRows(const std::vector<SharingMenuRow>& rows) {
    std::vector<MenuItem> items;
    for (const auto& row : rows) items.push_back(menuRow(row));
    return items;
}

std::optional<SharingMenuAction> MenuBarExtra::sharingAction(const MenuChoice& choice) {
    if (choice.action.rfind(sharingPrefix, 0) != 0) return std::nullopt;
    const std::string name = choice.action.substr(sharingPrefix.size());
    for (const auto& [kind, known] : sharingNames()) {
        if (known != name) continue;
        SharingMenuAction action;
        action.kind = kind;
        action.value = choice.checked;
        action.deviceKey = choice.argument;
        return action;
    }
    return std::nullopt;
}

MenuSnapshot MenuBarExtra::snapshot() const {
    MenuSnapshot snapshot;
    const auto& state = model_.serverState();
    if (state.kind == SessionServer::ServerState::Kind::failed) snapshot.serverFailure = state.error;
    snapshot.sessionConnected = model_.sessionConnected();
    snapshot.phoneName = model_.phoneName();
    snapshot.permissions = model_.monitor->inputs();
    snapshot.onboardingCompleted = model_.monitor->progress().completed();
    snapshot.transferNote = model_.transferNote();
    snapshot.loginItemRegistered = model_.loginItemRegistered();
    snapshot.sharingSection = menuRows(SharingMenuSection::rows(model_.access->settings(), model_.access->devices(),
                                                                state, deviceDateText));
    return snapshot;
}

void MenuBarExtra::refresh() { menu_.update(snapshot()); }

void MenuBarExtra::choose(const MenuChoice& choice) {
    const std::string& action = choice.action;
    if (action == MenuActions::statusAppeared) {
        model_.monitor->refresh(model_.sessionConnected());
    } else if (action == MenuActions::showPairing) {
        WindowFront::open("pairing", [this](const QString& id) { openWindow(id); });
    } else if (action == MenuActions::sendFile) {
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
    } else if (auto sharing = sharingAction(choice)) {
        SharingMenuSection::perform(*sharing, *model_.access, parts_.confirmRevoke);
    }
}

void MenuBarExtra::resetPairing() {
    ResetPairingAction reset;
    reset.confirm = parts_.confirmResetPairing;
    reset.reset = [this] { return model_.resetPairing(); };
    reset.trace = parts_.trace;
    reset.openPairing = [this] { WindowFront::open("pairing", [this](const QString& id) { openWindow(id); }); };
    reset.run();
}

void MenuBarExtra::openWindow(const QString& identifier) {
    if (identifier == "pairing") {
        if (!pairingWindow_) {
            pairingWindow_ = new PairingWindow;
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
