#include "app/tray/AppModel.h"

#include "core/Pairing/PairingHosts.h"
#include "core/Relay/RelaySettings.h"

#include <QMetaObject>
#include <QPointer>

namespace kestrune::tray {

AppModel::AppModel(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {}

namespace {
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
void AppModel::setSetupNeedsAttention(bool attention) {
    if (assign(setupNeedsAttention_, attention)) emit changed();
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
            std::optional<std::string> relay;
            if (self->parts_.settings) {
                const auto settings = RelaySettings::load(*self->parts_.settings);
                if (!settings.validationMessage()) relay = settings.activeURL();
            }
            if (assign(self->pairingLink_, server->pairingLink(hosts.first, hosts.second, relay))) emit self->changed();
        },
        Qt::QueuedConnection);
}

std::optional<AppModel::Key> AppModel::resetPairing() {
    auto server = server_.lock();
    if (!server) return std::nullopt;
    auto key = server->resetPairing();
    if (key && attachRelay) attachRelay(*key, server->port());
    refreshPairingLink(server);
    if (clearPaired) clearPaired();
    if (refreshPermissions) refreshPermissions(std::nullopt);
    return key;
}

void AppModel::setLoginItem(bool on) {
    if (setLoginItemOptedOut) setLoginItemOptedOut(!on);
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
    setLoginItemRegistered(parts_.loginItem && parts_.loginItem->isEnabled());
}

}  // namespace kestrune::tray
