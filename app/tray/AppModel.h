#pragma once

#include "core/App/AccessModel.h"
#include "core/App/PermissionsMonitor.h"
#include "core/App/RelayController.h"
#include "core/Server/SessionServer.h"
#include "platform/Apps/LoginItem.h"
#include "platform/Net/InterfaceAddresses.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Storage/SettingsStore.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::tray {

// The state every view reads, on the GUI thread only. A change of its own fields, of the permissions
// monitor's inputs, of the relay's status or of the sharing switches emits changed().
class AppModel : public QObject {
    Q_OBJECT

public:
    using Key = std::vector<uint8_t>;

    struct Parts {
        std::shared_ptr<SettingsStore> settings;  // the user's settings (required)
        std::shared_ptr<InterfaceAddresses> addresses;
        std::shared_ptr<LoginItem> loginItem;
        LogHook trace;
        // Makes the permissions monitor (on the GUI thread, over the desktop's probes in the application).
        std::function<std::shared_ptr<PermissionsMonitor>()> makeMonitor;
        // Makes the relay link for the listener's port.
        std::function<std::shared_ptr<RelayLinkDriving>(uint16_t localPort)> makeRelayLink;
    };

    explicit AppModel(Parts parts, QObject* parent = nullptr);

    const SessionServer::ServerState& serverState() const { return serverState_; }
    bool sessionConnected() const { return sessionConnected_; }
    const std::optional<std::string>& pairingLink() const { return pairingLink_; }
    const std::optional<std::string>& transferNote() const { return transferNote_; }
    bool loginItemRegistered() const { return loginItemRegistered_; }
    const std::optional<std::string>& phoneName() const { return phoneName_; }
    // Some permission the desktop needs is missing (as the monitor last saw): the tray shows its warning.
    bool setupNeedsAttention() const { return setupNeedsAttention_; }
    std::shared_ptr<SessionServer> server() const { return server_.lock(); }

    void setServerState(SessionServer::ServerState state);
    void setSessionConnected(bool connected);
    void setTransferNote(std::optional<std::string> note);
    void setLoginItemRegistered(bool registered);
    void setPhoneName(std::optional<std::string> name);
    void setServer(const std::shared_ptr<SessionServer>& server) { server_ = server; }

    // The actions the delegate installs at launch; empty until then.
    std::function<void()> showOnboarding;
    std::function<void()> pickFile;

    // Made by the constructor, in this order, and kept for the whole run.
    const std::shared_ptr<PermissionsMonitor> monitor;
    const std::shared_ptr<RelayController> relay;
    const std::shared_ptr<AccessModel> access;

    // Takes this computer's hosts at once, and sets the link from the server in a later GUI-thread job,
    // so refreshes land in the order they were asked for.
    void refreshPairingLink(const std::shared_ptr<SessionServer>& server);
    // Replaces the pairing secret: the new key, or none (no server, or the secret could not be made).
    std::optional<Key> resetPairing();
    // The user's login-item switch.
    void setLoginItem(bool on);

signals:
    void changed();

private:
    void mark(std::string_view line) const { emitLog(parts_.trace, line); }
    void monitorChanged();

    Parts parts_;
    SessionServer::ServerState serverState_ = SessionServer::ServerState::stopped();
    bool sessionConnected_ = false;
    std::optional<std::string> pairingLink_;
    std::optional<std::string> transferNote_;
    bool loginItemRegistered_ = false;
    std::optional<std::string> phoneName_;
    bool setupNeedsAttention_ = false;
    std::weak_ptr<SessionServer> server_;
};

}  // namespace kestrune::tray
