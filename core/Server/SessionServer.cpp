/*
 * Runs the sharing server: it listens for phones, takes each connection through handshake and
 * admission, and ties the session to input, media, files and power. A connection waits in
 * handshaking_ until its channel is ready, then becomes retainedSession_ and replaces the previous
 * phone; after hello and admission it also becomes activeSession_. Session state is changed on
 * queue_, so calls from other threads are posted or synced there. Callbacks hold the server
 * weakly, and policyGeneration_ makes a delayed lock or sleep lapse when a phone comes back.
 */
#include "core/Server/SessionServer.h"

#include "core/Access/AccessController.h"
#include "core/Access/PairedDeviceStore.h"
#include "core/Actions/ActionMessageHandler.h"
#include "core/Apps/AppsMessageHandler.h"
#include "core/Apps/RunningAppsMonitor.h"
#include "core/Channel/PskListener.h"
#include "core/Channel/SecureChannel.h"
#include "core/Clipboard/ClipboardMessageHandler.h"
#include "core/Files/FileReceiver.h"
#include "core/Files/FileSender.h"
#include "core/Files/TransferMessageHandler.h"
#include "core/Input/InputController.h"
#include "core/Input/InputMessageHandler.h"
#include "core/Input/KeyboardLayoutEmitter.h"
#include "core/Input/RecoveryService.h"
#include "core/Media/MediaMessageHandler.h"
#include "core/Pairing/KeychainStore.h"
#include "core/Pairing/Pairing.h"
#include "core/Power/PowerMessageHandler.h"
#include "core/Server/HandshakeMessageHandler.h"
#include "core/Server/SessionMessageRouter.h"
#include "core/Session/LogText.h"
#include "core/Session/Session.h"
#include "platform/Apps/RunningAppsSource.h"
#include "platform/Clipboard/ClipboardAccess.h"
#include "platform/Runtime/HostClock.h"
#include "platform/Video/DisplayListing.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace kestrune {

namespace {

// The backward search stops at begin, so text of nothing but spaces gives an empty string instead
// of crossing the two iterators; "  Pixel 8 " gives "Pixel 8". The lambda takes unsigned char
// because std::isspace is undefined for negative char values.
std::string trimmed(const std::string& text) {
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
    auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), isSpace).base();
    return std::string(begin, end);
}

// Keyboard-layout reports and the running apps work on a main queue of their own, held weakly: its owner is
// the server's features. (Not the cursor's queue: a session may be let go in this work, and a session's
// media owns the cursor's queue.)
void addLayoutsAndApps(SessionServer::Features& features, DesktopEnvironment& desktop,
                       const SessionMedia::Options& media) {
    auto layouts = desktop.keyboardLayouts();
    auto apps = desktop.createRunningApps();
    if (!layouts && !apps) return;
    features.mainQueue = std::make_shared<SerialQueue>("com.kestrune.main");
    std::weak_ptr<SerialQueue> weakQueue = features.mainQueue;
    // Work scheduled after the features have let go of the queue is dropped without notice.
    auto schedule = [weakQueue](std::function<void()> work) {
        if (auto queue = weakQueue.lock()) queue->post(std::move(work));
    };
    if (layouts) {
        auto emitter = std::make_shared<KeyboardLayoutEmitter>([layouts] { return layouts->current(); }, schedule);
        emitter->observe(layouts);
        features.layoutEmitter = std::move(emitter);
    }
    if (apps) {
        // The monitor is made on the first apps message, on the main queue, over this source.
        auto makeProvider = [apps, weakQueue, log = media.log]() -> std::shared_ptr<RunningAppsProviding> {
            auto queue = weakQueue.lock();
            if (!queue) return nullptr;
            return RunningAppsMonitor::create(apps, std::move(queue), log);
        };
        features.handlers.push_back(std::make_shared<AppsMessageHandler>(std::move(makeProvider), schedule));
    }
}

}  // namespace

// Collects what the desktop offers: a null input, clipboard, settings, layout or app source leaves
// out the handlers built on it, and the router then treats their message types as having no
// handler. Media, file sending and file receiving are set up in every case.
SessionServer::Features SessionServer::Features::forDesktop(std::shared_ptr<DesktopEnvironment> desktop,
                                                            SessionMedia::Options media) {
    Features features;
    features.handlers.push_back(std::make_shared<MediaMessageHandler>(media.log));
    if (auto events = desktop->inputEvents()) {
        auto input = std::make_shared<InputController>(events, desktop->displays());
        features.input = input;
        features.handlers.push_back(std::make_shared<InputMessageHandler>(input, media.log));
        auto actions = ActionMessageHandler::forDesktop(input, events, desktop->desktopActions(),
                                                        desktop->powerControl(), desktop->settings(),
                                                        media.runOnOwner, media.log);
        features.handlers.push_back(actions);
        // An app switcher still held is cancelled first: letting go of its modifier would switch.
        features.releaseHeldInput = [input, actions] {
            actions->expire();
            input->releaseHeld(input->currentHeld());
        };
        if (auto settings = desktop->settings()) {
            auto recovery = std::make_shared<RecoveryService>(input, std::move(settings), "input.held");
            // The input controller keeps this callback and the recovery service is given the
            // controller, so a strong capture here could tie the two together for good.
            // features.recovery is what keeps the service alive.
            input->setOnHeldChange([weak = std::weak_ptr<RecoveryService>(recovery)](const HeldInput& held,
                                                                                    uint64_t sequence) {
                if (auto recovery = weak.lock()) recovery->persistSoon(held, sequence);
            });
            features.recovery = std::move(recovery);
        }
    }
    if (auto clipboard = desktop->clipboard()) {
        auto handler = std::make_shared<ClipboardMessageHandler>(std::move(clipboard), media.runOnOwner, media.log);
        features.clipboardSync = handler;
        features.handlers.push_back(std::move(handler));
    }
    auto sender = FileSender::create();
    sender->setLog(media.log);
    features.fileSender = std::move(sender);
    features.makeFileReceiver = [log = media.log](const std::shared_ptr<SecureChannel>& channel) {
        FileReceiver::Options options;
        options.downloadsRoot = FileReceiver::defaultDownloadsRoot();
        // The receiver belongs to a session on this same channel, so the reply holds the channel
        // weakly; replies after the channel is gone are dropped.
        options.reply = [weak = std::weak_ptr<SecureChannel>(channel)](const Message& message) {
            if (auto channel = weak.lock()) channel->send(message);
        };
        options.log = log;
        return std::static_pointer_cast<FileReceiving>(FileReceiver::create(std::move(options)));
    };
    addLayoutsAndApps(features, *desktop, media);
    // Both desktop and media are moved from here, so whatever reads them has to stay above this
    // statement.
    features.makeMedia = [desktop = std::move(desktop), media = std::move(media)](
                             const std::shared_ptr<SecureChannel>&) -> std::shared_ptr<SessionMediaControl> {
        return SessionMedia::create(desktop, media);
    };
    return features;
}

std::shared_ptr<SessionServer> SessionServer::create(std::shared_ptr<DesktopEnvironment> desktop, Options options) {
    // Construction takes two steps because weak_from_this yields nothing inside a constructor: the
    // callbacks made in construct need a shared_ptr that already owns the server.
    std::shared_ptr<SessionServer> server(new SessionServer(std::move(desktop), std::move(options)));
    server->construct(std::nullopt);
    return server;
}

std::shared_ptr<SessionServer> SessionServer::create(std::shared_ptr<DesktopEnvironment> desktop, Options options,
                                                     Features features) {
    std::shared_ptr<SessionServer> server(new SessionServer(std::move(desktop), std::move(options)));
    server->construct(std::move(features));
    return server;
}

SessionServer::SessionServer(std::shared_ptr<DesktopEnvironment> desktop, Options options)
    : desktop_(std::move(desktop)),
      options_(std::move(options)),
      queue_(std::make_unique<SerialQueue>("com.kestrune.server")),
      log_(std::make_shared<LogHook>()) {}

SessionServer::~SessionServer() {
    // The listener and every connection run on the queue's io_context: they end on the queue, before it.
    // Sessions stop their media on the way, which waits for the media threads. Nothing may run on the queue
    // once the members it touches are gone (later tasks hold the server weakly and do nothing).
    auto endConnections = [this] {
        for (const auto& [channel, session] : handshaking_) session->stop();
        handshaking_.clear();
        if (activeSession_) activeSession_->stop();
        if (retainedSession_) retainedSession_->stop();
        activeSession_.reset();
        retainedSession_.reset();
        if (listener_) listener_->cancel();
        listener_.reset();
    };
    // Waiting on the queue from one of its own tasks would never end, so in that case the work
    // runs directly.
    if (queue_->isCurrent()) {
        endConnections();
    } else {
        queue_->sync(endConnections);
    }
    // The features' own queues may still hold a session for a moment (a layout report, a running
    // transfer): they let go of it here, while the connection's queue still runs.
    if (features_.fileSender) features_.fileSender->stop();
    // The empty task is a barrier: sync returns once the work queued before it has run. It is
    // skipped when the server is being destroyed on that very queue, which could not wait for
    // itself.
    if (features_.mainQueue && !features_.mainQueue->isCurrent()) features_.mainQueue->sync([] {});
    SerialQueue::release(queue_);
}

// Fills in everything that needs weak_from_this. Given features are used as they are; otherwise
// they are built from the desktop. The features and the keychain must be set before the access
// controller, whose callbacks copy releaseHeldInput and keychain_ at this moment and do not see
// later changes to those members.
void SessionServer::construct(std::optional<Features> features) {
    std::weak_ptr<SessionServer> weak = weak_from_this();
    if (features) {
        features_ = std::move(*features);
    } else {
        SessionMedia::Options media;
        media.cursorQueue =
            options_.cursorQueue ? options_.cursorQueue : std::make_shared<SerialQueue>("com.kestrune.cursor");
        media.runOnOwner = [weak](SerialQueue::Task task) {
            if (auto self = weak.lock()) self->queue_->post(std::move(task));
        };
        media.log = logHook();
        features_ = Features::forDesktop(desktop_, std::move(media));
    }
    // Without a keychain, keychain_ stays null: there is no secret to load or create, so start,
    // resetPairing and pairingLink all return nothing.
    if (auto keychain = desktop_->keychain())
        keychain_ = std::make_shared<KeychainStore>(std::move(keychain), Pairing::keychainService,
                                                    Pairing::keychainAccount);
    power_ = desktop_->powerControl();
    keepAwake_ = desktop_->keepAwake();
    unlocker_ = desktop_->unlocker();
    clipboard_ = desktop_->clipboard();
    // What welcome tells the phone: the computer's name, its system and its displays.
    snapshot_ = [desktop = desktop_] {
        HostSnapshot snapshot{desktop->hostName(), desktop->osVersion(), {}};
        if (auto displays = desktop->displays()) {
            for (const auto& display : displays->displays())
                snapshot.displays.push_back(DisplayInfo{display.id, display.width, display.height, display.scale});
        }
        return snapshot;
    };

    AccessController::Options options;
    if (auto settings = desktop_->settings())
        options.store = std::make_shared<SettingsPairedDeviceStore>(std::move(settings), logHook());
    // Asks the store on each call rather than keeping a copy of the key, so a secret replaced by
    // resetPairing does not leave an old one captured here.
    options.psk = [keychain = keychain_]() -> std::optional<std::vector<uint8_t>> {
        return keychain ? keychain->load() : std::nullopt;
    };
    options.approvalTimeout = options_.approvalTimeoutSeconds;
    options.log = logHook();
    access_ = AccessController::create(*queue_, std::move(options));
    access_->onControlDisabled = [release = features_.releaseHeldInput] {
        if (release) release();
    };
}

// Swaps the pointer rather than the function it points to, so a log call under way on another
// thread keeps the hook it has already picked up. That call may still reach the old hook after
// setLog returns.
void SessionServer::setLog(LogHook log) {
    std::lock_guard lock(logMutex_);
    log_ = std::make_shared<LogHook>(std::move(log));
}

// The lock covers just the copy of the pointer. The hook runs outside it, so a slow hook does not
// block other threads and a hook may itself log or call setLog.
void SessionServer::log(std::string_view line) const {
    std::shared_ptr<LogHook> hook;
    {
        std::lock_guard lock(logMutex_);
        hook = log_;
    }
    if (hook && *hook) (*hook)(line);
}

// Parts built early keep this function, not the hook of the moment: each line goes through log, so
// a later setLog reaches them too. Lines written after the server is gone are dropped.
LogHook SessionServer::logHook() const {
    return [weak = weak_from_this()](std::string_view line) {
        if (auto self = weak.lock()) self->log(line);
    };
}

void SessionServer::reportState(const ServerState& state) {
    if (onState) onState(state);
}

// Pairing secret --------------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> SessionServer::storedSecret() const {
    return keychain_ ? keychain_->load() : std::nullopt;
}

std::optional<std::vector<uint8_t>> SessionServer::loadOrCreateSecret() {
    if (!keychain_) return std::nullopt;
    auto outcome = keychain_->loadOrCreate();
    if (!outcome.secret) log("pairing: no key could be read or stored (" + outcome.status.text() + ")");
    return std::move(outcome.secret);
}

std::optional<std::vector<uint8_t>> SessionServer::prepareSecret() { return loadOrCreateSecret(); }

// Stores the new secret first and only then ends the sessions, in a task on the server queue. The
// caller gets the secret back possibly before the phones are cut off or the listener has changed
// keys; a failed rotation is reported through onState, not through the return value.
std::optional<std::vector<uint8_t>> SessionServer::resetPairing() {
    if (!keychain_) return std::nullopt;
    // The new secret replaces the old one in one step; when it cannot be stored the old one stays.
    auto replacement = keychain_->replaceWithNew();
    if (!replacement.secret) {
        log("pairing: reset failed (" + replacement.status.text() + "); the previous key stays");
        return std::nullopt;
    }
    auto secret = replacement.secret;
    queue_->post([weak = weak_from_this(), psk = *secret] {
        auto self = weak.lock();
        if (!self) return;
        self->stopCurrentSessions();
        // With no listener there is nothing to rotate: the next start reads the stored secret and
        // so uses the new one.
        if (self->listener_) {
            self->listener_->rotate(SecretBytes(psk), [weak](std::optional<PlatformError> error) {
                auto self = weak.lock();
                if (self && error) self->reportState(ServerState::failed(error->what()));
            });
        }
    });
    return secret;
}

// Listener ----------------------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> SessionServer::start() {
    {
        // Recovery runs at most once in the server's life, before the first listener.
        std::lock_guard lock(startMutex_);
        if (!recoveryDone_ && features_.recovery) {
            if (auto outcome = features_.recovery->repairIfNeeded()) log("recovery: " + outcome->note);
        }
        recoveryDone_ = true;
    }
    auto secret = loadOrCreateSecret();
    if (!secret) return std::nullopt;
    // On the queue the listener is started before returning, so a start that throws gives the
    // caller nothing. A secret returned from another thread says only that the key exists, not
    // that the server is listening.
    if (queue_->isCurrent()) {
        return startListenerIfNeeded(*secret) ? secret : std::nullopt;
    }
    // From another thread (the application at launch) the listener starts on the server queue without
    // the caller waiting for it: a failure arrives through onState.
    queue_->post([weak = weak_from_this(), psk = *secret] {
        if (auto self = weak.lock()) self->startListenerIfNeeded(psk);
    });
    return secret;
}

// Calling it again while a listener exists counts as success and ignores psk; a new key reaches a
// running listener through rotate instead.
bool SessionServer::startListenerIfNeeded(const std::vector<uint8_t>& psk) {
    if (listener_) return true;
    try {
        startListener(psk);
        return true;
    } catch (const std::exception& e) {
        // startListener stores the listener before starting it, so a throw can leave one behind.
        // If it stayed, the check at the top would take it for a running listener on the next
        // attempt.
        if (listener_) listener_->cancel();
        listener_.reset();
        reportState(ServerState::failed(e.what()));
        return false;
    }
}

void SessionServer::startListener(const std::vector<uint8_t>& psk) {
    std::string name = desktop_->hostName();
    listener_ = PskListener::create(options_.port, name.empty() ? std::nullopt : std::optional<std::string>(name),
                                    *queue_, desktop_->tlsListenerFactory(), desktop_->serviceAdvertiser());
    std::weak_ptr<SessionServer> weak = weak_from_this();
    // The callbacks are in place before start is called at the end, so an early connection or
    // state change finds them. They hold the server weakly because the listener is itself a member
    // of the server.
    listener_->onConnection = [weak](std::shared_ptr<TlsConnection> connection) {
        if (auto self = weak.lock()) self->accept(connection);
    };
    listener_->onState = [weak](const ListenerState& state) {
        auto self = weak.lock();
        if (!self) return;
        if (state.kind == ListenerState::Kind::ready) {
            const auto port = self->listener_ ? self->listener_->boundPort() : std::nullopt;
            self->boundPort_ = port.value_or(self->options_.port);
            self->reportState(ServerState::running(self->boundPort()));
        } else if (state.kind == ListenerState::Kind::failed) {
            if (self->listener_) self->listener_->cancel();
            // Clearing the pointer lets a later start create a fresh listener instead of returning
            // early on the failed one.
            self->listener_.reset();
            self->reportState(ServerState::failed(state.error));
        }
    };
    listener_->start(SecretBytes(psk));
}

// Zero in boundPort_ stands for no port known yet. With options_.port set to 7000, this gives 7000
// until the listener is ready and the actual port from then on; stop does not reset it.
uint16_t SessionServer::boundPort() const {
    const uint16_t bound = boundPort_;
    return bound != 0 ? bound : options_.port;
}

// The link carries boundPort, so one made before the listener is ready holds the configured port.
// There is no link when no secret is stored or when the host and other parts do not yield one.
std::optional<std::string> SessionServer::pairingLink(const std::string& host, const std::vector<std::string>& hosts,
                                                      const std::optional<std::string>& relay) const {
    auto secret = storedSecret();
    if (!secret) return std::nullopt;
    std::string link = Pairing::makeDeepLink(host, boundPort(), *secret, hosts, relay);
    if (link.empty()) return std::nullopt;
    return link;
}

// Expects to run on the server queue; stopSharing posts it there. stopCurrentSessions needs
// retainedSession_ to end that session, so the pointer is cleared after it. Connections still in
// handshake are not covered by that call and are stopped separately.
void SessionServer::stop() {
    stopCurrentSessions();
    retainedSession_.reset();
    for (const auto& [channel, session] : handshaking_) session->stop();
    handshaking_.clear();
    if (features_.fileSender) features_.fileSender->stop();
    if (clipboard_) clipboard_->stopWatch();
    if (keepAwake_) keepAwake_->releaseAwake();
    // stopCurrentSessions releases held input just when there was a session; this call covers a
    // stop without one.
    if (features_.releaseHeldInput) features_.releaseHeldInput();
    if (listener_) listener_->cancel();
    listener_.reset();
    lastStopAt_ = monotonicSeconds();
    reportState(ServerState::stopped());
}

// Hands the file to the active phone's channel. The id is counted up on the server queue, so
// concurrent callers get different ones. An id means that the transfer was passed to the sender,
// not that the file arrived; without an active secure channel the result is empty and no id is
// used up. The lambda may capture locals by reference because sync waits for it.
std::optional<int64_t> SessionServer::sendFile(const std::filesystem::path& path) {
    std::optional<int64_t> id;
    auto start = [&] {
        auto channel =
            activeSession_ ? std::dynamic_pointer_cast<SecureChannel>(activeSession_->channel()) : nullptr;
        if (!channel || !features_.fileSender) {
            log("sendFile: no active channel");
            return;
        }
        id = ++fileSendIds_;
        log("sendFile: id=" + std::to_string(*id) + " " + logSafe(path.filename().string(), 256));
        features_.fileSender->send(path, *id, std::move(channel));
    };
    if (queue_->isCurrent()) {
        start();
    } else {
        queue_->sync(start);
    }
    return id;
}

// Sharing -----------------------------------------------------------------------------------------

void SessionServer::startSharing() {
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        double wait = 0;
        // Keeps at least one second between a stop and the next start: a stop at 10.0 and a start
        // at 10.3 wait 0.7 seconds, while a start at 12.0 waits 0. The time is read inside the
        // posted task, so a stopSharing called just before has already been counted.
        if (self->lastStopAt_) wait = std::max(0.0, 1.0 - (monotonicSeconds() - *self->lastStopAt_));
        self->queue_->after(wait, [weak] {
            auto self = weak.lock();
            if (!self) return;
            if (!self->start()) self->log("sharing: start failed");
        });
    });
}

void SessionServer::stopSharing() {
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->stop();
    });
}

void SessionServer::setKeepAwake(bool on) {
    queue_->post([weak = weak_from_this(), on] {
        auto self = weak.lock();
        if (!self) return;
        // The wish is remembered even with no phone connected, and sessionDidSayHello applies it
        // to the next session. The computer is held awake or released right now only while a
        // session is active.
        self->keepAwakeWhileSharing_ = on;
        if (!self->activeSession_ || !self->keepAwake_) return;
        if (on) {
            self->keepAwake_->holdAwake();
        } else {
            self->keepAwake_->releaseAwake();
        }
    });
}

// Connections -------------------------------------------------------------------------------------

void SessionServer::accept(const std::shared_ptr<TlsConnection>& connection) {
    auto channel = SecureChannel::create(connection, *queue_);
    channel->log = logHook();
    auto media = features_.makeMedia ? features_.makeMedia(channel) : nullptr;
    auto receiver = features_.makeFileReceiver ? features_.makeFileReceiver(channel) : nullptr;
    auto session = std::make_shared<Session>(channel, nullptr, media, receiver);
    // Until the channel has passed its negotiation check, the connection changes nothing: the current
    // phone keeps its session.
    handshaking_.emplace(channel, session);
    // Wiring comes before start so that the channel's first state change already has a callback;
    // without it a ready channel would stay in handshaking_ unadmitted.
    wire(channel, session);
    channel->start();
}

void SessionServer::admitConnection(const std::shared_ptr<SecureChannel>& channel,
                                    const std::shared_ptr<Session>& session) {
    // Erasing the entry doubles as the check: a second ready, or one that arrives after stop has
    // cleared the map, finds nothing and must not displace the current session.
    if (handshaking_.erase(channel) == 0) return;
    // A lock or sleep still waiting out its grace time compares generations, so raising the number
    // here calls it off as soon as a phone is back, before its hello.
    ++policyGeneration_;
    stopCurrentSessions();
    if (clipboard_) clipboard_->stopWatch();
    if (features_.fileSender) features_.fileSender->stop();
    // The channel's callbacks hold the session weakly and handshaking_ has just let go of it, so
    // this pointer keeps the session alive until it is activated and beyond.
    retainedSession_ = session;
}

// The channel stores these callbacks, and the session holds the channel, so a strong capture of
// either would keep both alive after the connection has ended.
void SessionServer::wire(const std::shared_ptr<SecureChannel>& channel, const std::shared_ptr<Session>& session) {
    std::weak_ptr<SessionServer> weakServer = weak_from_this();
    std::weak_ptr<Session> weakSession = session;
    std::weak_ptr<SecureChannel> weakChannel = channel;
    channel->onMedia = [weakServer, weakSession](Frame frame) {
        auto self = weakServer.lock();
        auto session = weakSession.lock();
        // Media counts just for the active session: frames from a phone that has not been admitted
        // yet, or has been replaced, are dropped.
        if (!self || !session || session != self->activeSession_) return;
        if (session->media()) session->media()->receive(frame);
    };
    channel->onState = [weakServer, weakSession, weakChannel](const SecureChannel::ChannelState& state) {
        auto self = weakServer.lock();
        if (!self) return;
        auto channel = weakChannel.lock();
        if (state.kind == SecureChannel::ChannelState::Kind::ready) {
            auto session = weakSession.lock();
            if (channel && session) self->admitConnection(channel, session);
        } else if (state.kind == SecureChannel::ChannelState::Kind::failed ||
                   state.kind == SecureChannel::ChannelState::Kind::closed) {
            // A connection that never passed its check ends without touching anything.
            if (channel && self->handshaking_.erase(channel) > 0) {
                if (auto session = weakSession.lock()) session->isStopped = true;
                return;
            }
            self->sessionClosed(weakSession.lock());
        }
    };
    channel->onControl = [weakServer, weakSession](Message&& message) {
        auto self = weakServer.lock();
        auto session = weakSession.lock();
        // Unlike media, control is accepted from a session that is not active yet, since hello
        // itself arrives this way. The router's gates decide what else may pass before hello and
        // approval.
        if (!self || !session || session->isStopped) return;
        self->router().dispatch(std::move(message), *session);
    };
}

// Ends whichever session is current but leaves retainedSession_ set: admitConnection overwrites
// it, stop clears it, and after resetPairing it remains so that sessionClosed can recognise the
// close that follows. The local copy of the active session keeps it alive after
// setActiveSession(nullptr).
void SessionServer::stopCurrentSessions() {
    if (retainedSession_) access_->sessionEnded(retainedSession_);
    auto active = activeSession_;
    if (active) {
        access_->sessionEnded(active);
        if (active->channel()) active->channel()->cancel();
    }
    setActiveSession(nullptr);
    if ((active || retainedSession_) && features_.releaseHeldInput) features_.releaseHeldInput();
    if (retainedSession_) retainedSession_->stop();
    // After activation both pointers usually name the same session, which must not be stopped
    // twice.
    if (active && active != retainedSession_) active->stop();
}

void SessionServer::sessionClosed(const std::shared_ptr<Session>& session) {
    // Both answers are taken first because the steps below clear these pointers.
    const bool wasActive = session && session == activeSession_;
    const bool wasRetained = session && session == retainedSession_;
    if (wasActive) setActiveSession(nullptr);
    access_->sessionEnded(session);
    // A phone that went away mid-drag or mid-chord leaves nothing pressed.
    if ((wasActive || wasRetained) && features_.releaseHeldInput) features_.releaseHeldInput();
    if (wasRetained) retainedSession_.reset();
    if (session) {
        session->isStopped = true;
        session->stopMedia();
    }
    // Files going to a phone that is gone stop at their next chunk.
    if ((wasActive || wasRetained) && features_.fileSender) features_.fileSender->stop();
    if (wasRetained) {
        if (session) session->dropFileReceiver();
        if (clipboard_) clipboard_->stopWatch();
    }
    // A session that a newer connection replaced has already been ended; its late close must not run
    // the end-of-session path (keep-awake, disconnect policy) on behalf of the newer one.
    if (!session || wasActive || wasRetained) sessionEnded();
}

// Starts the disconnect policy. With graceMs at 5000 the action is due after 5.0 seconds; a phone
// admitted at 3 seconds raises the generation, and the task then finds a different number and
// returns. The action is copied into the task, so changing the policy meanwhile does not alter one
// already waiting. An action other than "lock" or "sleep" is logged but has no effect.
void SessionServer::sessionEnded() {
    if (!activeSession_ && keepAwake_) keepAwake_->releaseAwake();
    const int64_t generation = ++policyGeneration_;
    if (disconnectPolicy_.action == "nothing") return;
    log("policy: session ended; " + disconnectPolicy_.action + " in " + std::to_string(disconnectPolicy_.graceMs) +
        "ms unless reconnected");
    queue_->after(static_cast<double>(disconnectPolicy_.graceMs) / 1000.0,
                  [weak = weak_from_this(), generation, action = disconnectPolicy_.action] {
                      auto self = weak.lock();
                      if (!self || self->policyGeneration_ != generation || self->activeSession_) return;
                      if (!self->power_) return;
                      if (action == "lock") {
                          self->power_->lock();
                      } else if (action == "sleep") {
                          self->power_->sleep();
                      }
                  });
}

// The member changes before onSession is called, so the callback already sees the new state. It
// receives a null channel when no session is active, also when there was none before.
void SessionServer::setActiveSession(std::shared_ptr<Session> session) {
    activeSession_ = std::move(session);
    if (!onSession) return;
    std::shared_ptr<SecureChannel> channel;
    if (activeSession_) {
        channel = std::dynamic_pointer_cast<SecureChannel>(activeSession_->channel());
    }
    onSession(channel);
}

// Handshake ----------------------------------------------------------------------------------------

void SessionServer::sessionDidSayHello(const std::shared_ptr<Session>& session) {
    setActiveSession(session);
    ++policyGeneration_;
    if (keepAwakeWhileSharing_ && keepAwake_) keepAwake_->holdAwake();
    if (features_.clipboardSync) features_.clipboardSync->beginSync(session);
    msg::SessionState state;
    state.control = access_->allowControl();
    session->send(state);
    // Deferred messages go through the full gate again. Approval must no longer be pending by now,
    // or they would be put back on the list, and control switched off in the meantime drops those
    // that need it.
    for (auto& message : session->takeDeferred()) router().dispatch(std::move(message), *session);
}

// The name comes from the phone, so it is trimmed and cut to 64 characters; one that is blank
// after trimming is not reported.
void SessionServer::peerDidIdentify(const std::string& device) {
    const std::string name(prefixCharacters(trimmed(device), 64));
    if (!name.empty() && onPeerName) onPeerName(name);
}

bool SessionServer::isActive(const Session& session) const { return activeSession_.get() == &session; }

// Applies from the next session end on; an action already counting down keeps its own copy.
void SessionServer::setDisconnectPolicy(const DisconnectPolicy& policy) { disconnectPolicy_ = policy; }

// Built on first use, when the server is already owned by a shared_ptr, and kept from then on, so
// handlers added to the features later are not picked up. A feature handler that declares a type
// the three built-in handlers already take makes the router's constructor throw.
SessionMessageRouter& SessionServer::router() {
    if (router_) return *router_;
    auto handshake = std::make_shared<HandshakeMessageHandler>(snapshot_, features_.layoutEmitter, nullptr,
                                                                logHook());
    handshake->activator = weak_from_this();
    handshake->admission = access_;
    // Refuses control if the access controller is gone, whereas leaving the allowance out would
    // permit it.
    auto allowance = [weak = std::weak_ptr<AccessController>(access_)] {
        auto access = weak.lock();
        return access && access->allowControl();
    };
    auto power = std::make_shared<PowerMessageHandler>(std::static_pointer_cast<PowerSessionContext>(
                                                           shared_from_this()),
                                                       power_, unlocker_, *queue_, logHook());
    auto transfer = std::make_shared<TransferMessageHandler>(
        features_.fileSender,
        [weak = weak_from_this()](int64_t id, const std::optional<std::string>& savedPath) {
            auto self = weak.lock();
            if (self && self->onTransferResult) self->onTransferResult(id, savedPath);
        },
        logHook());
    SessionMessageRouter::Handlers handlers{handshake, power, transfer};
    handlers.insert(handlers.end(), features_.handlers.begin(), features_.handlers.end());
    router_ = std::make_unique<SessionMessageRouter>(handlers, std::move(allowance), logHook());
    return *router_;
}

}  // namespace kestrune
