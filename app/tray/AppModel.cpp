/*
 * Holds the state the tray's views read and turns changes from several sources into one changed()
 * signal. Plain setters store a value and emit if it differs, while the monitor, relay and access
 * objects report through callbacks installed in the constructor. The pairing link is rebuilt in a
 * queued job from the hosts, the server and the relay settings, and a pairing reset requests such
 * a rebuild. The server is held weakly, so it can go away while the model lives.
 */
#include "app/tray/AppModel.h"

#include "app/tray/permissions/QtMainThread.h"
#include "core/Onboarding/OnboardingState.h"
#include "core/Pairing/PairingHosts.h"
#include "core/Relay/RelaySettings.h"

#include <QMetaObject>
#include <QPointer>

namespace kestrune::tray {

namespace {

RelayController::Options relayOptions(const AppModel::Parts& parts) {
    RelayController::Options options;
    options.makeLink = parts.makeRelayLink;
    options.post = qtMainThread().post;
    options.log = parts.trace;
    return options;
}

}  // namespace

// Members initialise in the order the header declares them, so monitor, relay and access read
// parts before the last initialiser moves it into parts_. Declaring parts_ earlier would hand them
// emptied pointers and functions.
AppModel::AppModel(Parts parts, QObject* parent)
    : QObject(parent),
      monitor(parts.makeMonitor()),
      relay(RelayController::create(*parts.settings, relayOptions(parts))),
      access(std::make_shared<AccessModel>(parts.settings)),
      parts_(std::move(parts)) {
    // The three objects are shared and may outlive the model, so their callbacks hold a guarded
    // pointer that turns null with it.
    QPointer<AppModel> self(this);
    monitor->onInputsChange = [self](const OnboardingInputs&) {
        if (self) self->monitorChanged();
    };
    monitor->onMacSoundRequestingChange = [self](bool) {
        if (self) emit self->changed();
    };
    relay->onChanged = [self] {
        if (self) emit self->changed();
    };
    access->onChanged = [self] {
        if (self) emit self->changed();
    };
    // Computes the first setupNeedsAttention_ value, which otherwise would wait for the monitor's
    // first change.
    monitorChanged();
}

namespace {
// Returns true when the value really changed, so setting sessionConnected_ to true twice emits
// once.
template <typename T>
bool assign(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}
}  // namespace

void AppModel::setServerState(SessionServer::ServerState state) {
    if (assign(serverState_, std::move(state))) emit changed();
}
void AppModel::setSessionConnected(bool connected) {
    if (assign(sessionConnected_, connected)) emit changed();
}
void AppModel::setTransferNote(std::optional<std::string> note) {
    if (assign(transferNote_, std::move(note))) emit changed();
}
void AppModel::setLoginItemRegistered(bool registered) {
    if (assign(loginItemRegistered_, registered)) emit changed();
}
void AppModel::setPhoneName(std::optional<std::string> name) {
    if (assign(phoneName_, std::move(name))) emit changed();
}
void AppModel::monitorChanged() {
    setupNeedsAttention_ = !OnboardingState{monitor->inputs()}.missingPermissions().empty();
    emit changed();
}

void AppModel::refreshPairingLink(const std::shared_ptr<SessionServer>& server) {
    if (!server) return;
    std::pair<std::string, std::vector<std::string>> hosts;
    if (parts_.addresses) hosts = PairingHosts::linkHosts(PairingHosts::candidates(*parts_.addresses));
    QPointer<AppModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, server, hosts = std::move(hosts)] {
            if (!self) return;
            // The relay settings are read when the job runs, not when it was requested. Settings
            // with a validation message leave the relay out of the link.
            std::optional<std::string> relayURL;
            if (!self->relay->settings().validationMessage()) relayURL = self->relay->settings().activeURL();
            if (assign(self->pairingLink_, server->pairingLink(hosts.first, hosts.second, relayURL)))
                emit self->changed();
        },
        Qt::QueuedConnection);
}

std::optional<AppModel::Key> AppModel::resetPairing() {
    auto server = server_.lock();
    if (!server) return std::nullopt;
    auto key = server->resetPairing();
    // The relay must get the new key together with the listener's port; without a new key it is
    // left as it was.
    if (key) relay->attach(*key, server->port());
    refreshPairingLink(server);
    monitor->progress().clearPaired();
    monitor->refresh(std::nullopt);
    return key;
}

void AppModel::setLoginItem(bool on) {
    // The user's wish is recorded before the attempt, so it stands even if the toggle fails.
    monitor->progress().setLoginItemOptedOut(!on);
    if (parts_.loginItem) {
        try {
            if (on) parts_.loginItem->enable();
            else parts_.loginItem->disable();
            mark(std::string("login item: ") + (on ? "registered" : "unregistered"));
        } catch (const LoginItemError& error) {
            mark(std::string("login item: toggle failed: ") + error.what());
        }
    } else {
        mark("login item: toggle failed: no login item on this desktop");
    }
    // Reads the real state back instead of trusting the switch: if enable() throws and the item is
    // still off, the model shows false. Without a login item it is false too.
    setLoginItemRegistered(parts_.loginItem && parts_.loginItem->isEnabled());
}

}  // namespace kestrune::tray
