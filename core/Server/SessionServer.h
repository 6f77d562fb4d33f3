#pragma once

#include "core/Channel/SessionChannel.h"
#include "core/Clipboard/ClipboardSyncStarting.h"
#include "core/Files/FileSending.h"
#include "core/Input/KeyboardLayoutAttaching.h"
#include "core/Media/SessionMedia.h"
#include "core/Power/DisconnectPolicy.h"
#include "core/Server/HostSnapshot.h"
#include "core/Server/SessionActivating.h"
#include "core/Session/FileReceiving.h"
#include "core/Session/SessionMediaControl.h"
#include "core/Session/SessionMessageHandling.h"
#include "platform/DesktopEnvironment.h"
#include "platform/Power/KeepAwakeHolding.h"
#include "platform/Power/PowerControlling.h"
#include "platform/Power/Unlocking.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Runtime/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <string>
#include <vector>

namespace kestrune {

class AccessController;
class ClipboardAccess;
class InputController;
class KeychainStore;
class PskListener;
class RecoveryService;
class SecureChannel;
class Session;
class SessionMessageRouter;
class TlsConnection;

// The desktop side of the phone connection: owns the TLS listener, turns each accepted connection into
// a channel and a session, serves one phone at a time, and owns what the sessions need. All server and
// session state lives on the "com.kestrune.server" queue.
class SessionServer final : public SessionActivating,
                            public PowerSessionContext,
                            public std::enable_shared_from_this<SessionServer> {
public:
    struct ServerState {
        enum class Kind { running, failed, stopped };
        Kind kind = Kind::stopped;
        uint16_t port = 0;
        std::string error;

        static ServerState running(uint16_t port) { return {Kind::running, port, {}}; }
        static ServerState failed(std::string error) { return {Kind::failed, 0, std::move(error)}; }
        static ServerState stopped() { return {Kind::stopped, 0, {}}; }
        bool operator==(const ServerState&) const = default;
    };

    // Plain settings of a server.
    struct Options {
        uint16_t port = 51920;
        double approvalTimeoutSeconds = 120.0;
        // Where the cursor emitters tick (the application's main queue in the app); none: a queue of the
        // server's own.
        std::shared_ptr<SerialQueue> cursorQueue;
    };

    // The handlers of the features that live outside the session core, and what they make for each
    // session. create() builds them from the desktop (forDesktop); a test may hand in its own, e.g. a
    // handler that records what the media feature gets. A feature whose handler is missing is left out,
    // and its messages are logged and ignored.
    struct Features {
        // Cancels an app switcher in progress and releases whatever keys and buttons are held down
        // (sharing stops, control is switched off, the active session closes).
        std::function<void()> releaseHeldInput;
        // The one input controller of the desktop (nullptr: no input), shared by every feature that posts
        // input.
        std::shared_ptr<InputController> input;
        // Sends files to the active phone; its transfer handler takes the phone's cancels.
        std::shared_ptr<FileSending> fileSender;
        std::shared_ptr<RecoveryService> recovery;
        std::shared_ptr<KeyboardLayoutAttaching> layoutEmitter;

        // Per-session media and file receiver, made for each accepted connection.
        std::function<std::shared_ptr<SessionMediaControl>(const std::shared_ptr<SecureChannel>&)> makeMedia;
        std::function<std::shared_ptr<FileReceiving>(const std::shared_ptr<SecureChannel>&)> makeFileReceiver;

        std::shared_ptr<ClipboardSyncStarting> clipboardSync;

        // The queue of the keyboard-layout reports and the apps list (the application's main queue).
        std::shared_ptr<SerialQueue> mainQueue;

        // The features' message handlers; each takes the message types it declares.
        std::vector<std::shared_ptr<SessionMessageHandling>> handlers;

        // The features over a desktop: session media over its screen, cursor and sound, with the media
        // message handler; input through the desktop's input events, with its handler and the recovery
        // of held input. Input also brings the actions handler (shortcut buttons, app switcher); clipboard
        // sync runs over the desktop's clipboard; files go both ways (received into the user's downloads
        // folder); keyboard-layout reports and the running apps run on the main queue.
        static Features forDesktop(std::shared_ptr<DesktopEnvironment> desktop, SessionMedia::Options media);
    };

    // A server over the desktop, with the desktop's features.
    static std::shared_ptr<SessionServer> create(std::shared_ptr<DesktopEnvironment> desktop, Options options);
    // A server over the desktop with the given features in place of the desktop's.
    static std::shared_ptr<SessionServer> create(std::shared_ptr<DesktopEnvironment> desktop, Options options,
                                                 Features features);
    ~SessionServer() override;

    // The log hook of the whole core; settable at any time, from any thread.
    void setLog(LogHook log);
    void log(std::string_view line) const;
    // A hook that forwards to whatever log is set at the time of each line.
    LogHook logHook() const;

    // Makes sure the pairing secret exists and starts the listener if it is not running; returns the
    // key, or nothing when there is no secret. On the server queue a listener that cannot start also
    // gives nothing; from any other thread the listener starts on the queue without the caller
    // waiting, and a failure is reported through onState.
    std::optional<std::vector<uint8_t>> start();
    // Loads the pairing secret, or creates and stores a new one.
    std::optional<std::vector<uint8_t>> prepareSecret();
    // Ends sessions and file sending, releases keep-awake and held input, cancels the listener and
    // reports stopped. Runs on the server queue.
    void stop();

    // Starts sending a file to the active phone: its transfer id (1, 2, ... for the server's life), or
    // nothing when no phone is active. Any thread but the server queue's own tasks may call it, which
    // also may.
    std::optional<int64_t> sendFile(const std::filesystem::path& path);

    void startSharing();
    void stopSharing();
    void setKeepAwake(bool on);

    // Replaces the pairing secret; the old one stays when the new one cannot be stored.
    std::optional<std::vector<uint8_t>> resetPairing();

    // The stored secret, or nothing.
    std::optional<std::vector<uint8_t>> storedSecret() const;

    // The pairing link for the stored secret ("varno://pair?payload=..."), or nothing without a secret.
    // No secret is created here. Carries the listening port.
    std::optional<std::string> pairingLink(const std::string& host, const std::vector<std::string>& hosts = {},
                                           const std::optional<std::string>& relay = std::nullopt) const;

    uint16_t port() const { return options_.port; }
    // The port the listener is bound to once running (differs from port() when that is 0). Any thread.
    uint16_t boundPort() const;
    const std::shared_ptr<AccessController>& access() const { return access_; }
    SerialQueue& queue() { return *queue_; }

    std::function<void(const ServerState&)> onState;
    std::function<void(const std::shared_ptr<SecureChannel>&)> onSession;
    std::function<void(const std::string&)> onPeerName;
    // The phone saved an outgoing file: its transfer id and where it was saved, when the phone says.
    // Called on the server queue.
    std::function<void(int64_t, const std::optional<std::string>&)> onTransferResult;

    // SessionActivating
    void sessionDidSayHello(const std::shared_ptr<Session>& session) override;
    void peerDidIdentify(const std::string& device) override;

    // PowerSessionContext
    bool isActive(const Session& session) const override;
    void setDisconnectPolicy(const DisconnectPolicy& policy) override;

    // For tests and diagnostics (server queue only).
    const DisconnectPolicy& disconnectPolicy() const { return disconnectPolicy_; }
    int64_t policyGeneration() const { return policyGeneration_; }
    std::shared_ptr<Session> activeSession() const { return activeSession_; }
    std::shared_ptr<Session> retainedSession() const { return retainedSession_; }

private:
    SessionServer(std::shared_ptr<DesktopEnvironment> desktop, Options options);
    void construct(std::optional<Features> features);

    std::optional<std::vector<uint8_t>> loadOrCreateSecret();
    void startListener(const std::vector<uint8_t>& psk);
    bool startListenerIfNeeded(const std::vector<uint8_t>& psk);
    void accept(const std::shared_ptr<TlsConnection>& connection);
    void admitConnection(const std::shared_ptr<SecureChannel>& channel, const std::shared_ptr<Session>& session);
    void wire(const std::shared_ptr<SecureChannel>& channel, const std::shared_ptr<Session>& session);
    void stopCurrentSessions();
    void sessionClosed(const std::shared_ptr<Session>& session);
    void sessionEnded();
    void setActiveSession(std::shared_ptr<Session> session);
    SessionMessageRouter& router();
    void reportState(const ServerState& state);

    const std::shared_ptr<DesktopEnvironment> desktop_;
    const Options options_;
    std::unique_ptr<SerialQueue> queue_;
    Features features_;
    HostSnapshotProvider snapshot_;
    std::shared_ptr<KeychainStore> keychain_;
    std::shared_ptr<PowerControlling> power_;
    std::shared_ptr<KeepAwakeHolding> keepAwake_;
    std::shared_ptr<Unlocking> unlocker_;
    std::shared_ptr<ClipboardAccess> clipboard_;
    mutable std::mutex logMutex_;
    std::shared_ptr<LogHook> log_;

    std::shared_ptr<AccessController> access_;
    std::shared_ptr<PskListener> listener_;
    std::shared_ptr<Session> activeSession_;
    std::shared_ptr<Session> retainedSession_;
    // Channels accepted but not yet through their negotiation check: they change nothing until then.
    std::map<std::shared_ptr<SecureChannel>, std::shared_ptr<Session>> handshaking_;
    std::unique_ptr<SessionMessageRouter> router_;

    DisconnectPolicy disconnectPolicy_;
    int64_t policyGeneration_ = 0;
    int64_t fileSendIds_ = 0;
    bool keepAwakeWhileSharing_ = true;
    bool recoveryDone_ = false;
    bool keepAwakeHeld_ = false;
    std::optional<double> lastStopAt_;
    std::atomic<uint16_t> boundPort_{0};
    std::mutex startMutex_;
};

}  // namespace kestrune
