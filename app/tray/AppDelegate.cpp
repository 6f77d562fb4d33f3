/*
 * Runs the tray application's launch and keeps the server, the model and the onboarding window in
 * step. Log hooks, server callbacks and approval handling are in place before sharing starts; only
 * then does the relay get the key and are the launch flags read. News from the server crosses to
 * the GUI thread as queued jobs that carry a weak pointer to self_, so a job arriving after the
 * delegate's end does nothing. Files to send go the other way, onto the server's queue, and a path
 * from a launch argument can wait in pendingSendFile_ for the next session.
 */
#include "app/tray/AppDelegate.h"

#include "app/tray/onboarding/OnboardingView.h"
#include "app/tray/onboarding/OnboardingWindow.h"
#include "app/tray/pairing/PairingQRCard.h"
#include "app/tray/permissions/QtMainThread.h"
#include "core/App/LaunchFlags.h"
#include "core/App/SharingLaunch.h"
#include "core/Channel/SecureChannel.h"
#include "core/Media/Video/ScreenStreamer.h"
#include "core/Onboarding/LoginItemPolicy.h"
#include "core/Onboarding/OnboardingFlow.h"
#include "core/Onboarding/OnboardingState.h"
#include "core/Pairing/PairingHosts.h"
#include "core/Relay/RelaySettings.h"
#include "platform/Storage/PrivateFiles.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <span>
#include <system_error>

namespace kestrune::tray {

namespace {

// "running(port: 51920)", "failed(\"reason\")", "stopped".
std::string describe(const SessionServer::ServerState& state) {
    switch (state.kind) {
    case SessionServer::ServerState::Kind::running: return "running(port: " + std::to_string(state.port) + ")";
    case SessionServer::ServerState::Kind::failed: return "failed(\"" + state.error + "\")";
    case SessionServer::ServerState::Kind::stopped: break;
    }
    return "stopped";
}

// The values are matched to AppModel::Parts by position, so their order here must follow the order
// of its fields.
AppModel::Parts modelParts(const AppDelegate::Parts& parts) {
    return {parts.settings, parts.addresses, parts.loginItem, parts.trace, parts.makeMonitor, parts.makeRelayLink};
}

}  // namespace

// Members are built in declaration order: parts_ comes first because model_ and sharing_ read it.
// self_ owns a small cell holding the delegate's address, not the delegate itself, so resetting it
// ends the callbacks without deleting anything.
AppDelegate::AppDelegate(Parts parts, QObject* parent)
    : QObject(parent),
      parts_(std::move(parts)),
      model_(modelParts(parts_)),
      sharing_(std::make_shared<SessionServerSharing>(parts_.server)),
      self_(std::make_shared<AppDelegate*>(this)) {}

AppDelegate::~AppDelegate() {
    // Callbacks still on their way find the delegate gone and do nothing.
    self_.reset();
    // The QPointer is null if the window has already been destroyed. Deleting it in the
    // destructor's body matters because its view reads model_, which is still whole here.
    if (onboardingWindow_) delete onboardingWindow_.data();
}

void AppDelegate::onGuiThread(std::function<void(AppDelegate&)> job) { onGuiThread(self_, std::move(job)); }

// Static, so a callback that outlives the delegate can post without touching it. The queued
// connection defers the job even when the caller is already on the GUI thread, and jobs posted
// from one thread run in the order they were posted.
void AppDelegate::onGuiThread(const std::weak_ptr<AppDelegate*>& weak, std::function<void(AppDelegate&)> job) {
    // The delegate is only reached on the GUI thread; from any other thread only the weak pointer is.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, job = std::move(job)] {
            // The check and the job share one GUI-thread event, so the delegate, which lives on
            // that thread, cannot be destroyed between them.
            if (auto self = weak.lock()) job(**self);
        },
        Qt::QueuedConnection);
}

// Launch ------------------------------------------------------------------------------------------

void AppDelegate::didFinishLaunching(const std::vector<std::string>& arguments) {
    mark("didFinishLaunching");
    routeLogHooks();
    installServerCallbacks();

    // Being queued, this block runs after the direct calls further down, such as
    // registerLoginItem() and wireAccess(), but before the jobs this method posts later.
    onGuiThread([](AppDelegate& self) {
        // The model belongs to the delegate, so its hooks hold self_ weakly. A strong copy stored
        // there would keep the cell alive after the destructor resets self_, and late callbacks
        // would no longer find it gone.
        std::weak_ptr<AppDelegate*> weak = self.self_;
        self.model_.pickFile = [weak] {
            if (auto alive = weak.lock()) (*alive)->pickAndSendFile();
        };
        self.model_.showOnboarding = [weak] {
            if (auto alive = weak.lock()) (*alive)->showOnboarding();
        };
        auto& monitor = *self.model_.monitor;
        monitor.start(false);
        // Comes before completed() is read, so the decision to show onboarding sees whatever the
        // migration has recorded.
        monitor.progress().migrateLegacy(OnboardingState{monitor.inputs()}.permissionsComplete());
        if (OnboardingFlow::shouldPresentAtLaunch(monitor.progress().completed(), OnboardingState{monitor.inputs()}))
            self.showOnboarding();
    });

    registerLoginItem();
    // Read again after registerLoginItem(), so the model shows the state that attempt left behind;
    // with no login item it shows false.
    onGuiThread([](AppDelegate& self) {
        self.model_.setLoginItemRegistered(self.parts_.loginItem && self.parts_.loginItem->isEnabled());
    });

    // Joined before sharing starts, so that a request from the first phone already finds its
    // handlers.
    wireAccess();

    auto key = startSharingAtLaunch();
    // Without a key the sequence ends here: the model gets no server, the relay is not attached
    // and the launch flags are not read.
    if (!key) {
        mark("start FAILED");
        return;
    }
    mark("start ok");
    onGuiThread([key = *key](AppDelegate& self) {
        self.model_.setServer(self.parts_.server);
        self.model_.relay->attach(key, self.parts_.server->port());
    });
    honourFlags(arguments);
}

// The hooks capture a copy of the trace and not the delegate, so they stay valid after it is gone.
void AppDelegate::routeLogHooks() {
    const LogHook trace = parts_.trace;
    SecureChannel::setTrace([trace](std::string_view line) { emitLog(trace, "channel: " + std::string(line)); });
    parts_.server->setLog(trace);
    ScreenStreamer::setLog([trace](std::string_view line) { emitLog(trace, "streamer: " + std::string(line)); });
}

void AppDelegate::installServerCallbacks() {
    std::weak_ptr<AppDelegate*> weak = self_;
    const LogHook trace = parts_.trace;
    // Each writes its line here, on the server's queue, and changes the model on the GUI thread.
    parts_.server->onState = [weak, trace](const SessionServer::ServerState& state) {
        // Only an early way out that keeps the trace quiet. The check that protects the delegate
        // is the lock made later on the GUI thread.
        if (weak.expired()) return;
        emitLog(trace, "onState " + describe(state));
        onGuiThread(weak, [state](AppDelegate& self) {
            self.model_.setServerState(state);
            // The link is rebuilt on each change to running, after the model has taken the new
            // state.
            if (state.kind == SessionServer::ServerState::Kind::running)
                self.model_.refreshPairingLink(self.parts_.server);
        });
    };
    parts_.server->onSession = [weak, trace](const std::shared_ptr<SecureChannel>& channel) {
        if (weak.expired()) return;
        // A null channel means the session has ended. Only this flag goes into the job, so a
        // waiting job does not keep the channel alive.
        const bool connected = channel != nullptr;
        emitLog(trace, std::string("onSession ") + (connected ? "true" : "false"));
        onGuiThread(weak, [connected](AppDelegate& self) {
            self.model_.setSessionConnected(connected);
            if (!connected) {
                self.model_.setPhoneName(std::nullopt);
                return;
            }
            // The path is copied and cleared before sending, so a queued file is tried once and a
            // later reconnection does not send it again.
            if (self.pendingSendFile_) {
                const std::string path = *self.pendingSendFile_;
                self.pendingSendFile_.reset();
                self.sendFile(path, nullptr);
            }
        });
    };
    parts_.server->onPeerName = [weak](const std::string& name) {
        if (weak.expired()) return;
        onGuiThread(weak, [name](AppDelegate& self) { self.model_.setPhoneName(name); });
    };
    parts_.server->onTransferResult = [weak, trace](int64_t id, const std::optional<std::string>& savedPath) {
        if (weak.expired()) return;
        // With no saved path the trace shows "?", while the note for the user reads "Sent to
        // phone: saved".
        emitLog(trace, "transfer " + std::to_string(id) + " result: " + savedPath.value_or("?"));
        onGuiThread(weak, [savedPath](AppDelegate& self) {
            self.model_.setTransferNote("Sent to phone: " + savedPath.value_or("saved"));
        });
    };
}

void AppDelegate::registerLoginItem() {
    const bool enabled = parts_.loginItem && parts_.loginItem->isEnabled();
    const bool optedOut = model_.monitor->progress().loginItemOptedOut();
    if (!LoginItemPolicy::shouldRegisterAtLaunch(enabled, optedOut)) {
        // When the item is enabled and the user has also opted out, the line names the user's
        // choice.
        mark(std::string("login item: ") + (optedOut ? "left off (user choice)" : "already registered"));
        return;
    }
    // A missing login item counts as not enabled above, so the policy can let it through; it has
    // to be caught before enable() is called.
    if (!parts_.loginItem) {
        mark("login item: register failed: no login item on this desktop");
        return;
    }
    // A failed registration is only traced, and the launch goes on without it.
    try {
        parts_.loginItem->enable();
        mark("login item: registered at launch");
    } catch (const LoginItemError& error) {
        mark(std::string("login item: register failed: ") + error.what());
    }
}

void AppDelegate::wireAccess() {
    approvalPanel_ = AccessWiring::wire(parts_.server->access(), sharing_, model_.access, parts_.makeApprovalPanel,
                                        qtMainThread().post, parts_.trace);
}

std::optional<AppDelegate::Key> AppDelegate::startSharingAtLaunch() {
    std::weak_ptr<AppDelegate*> weak = self_;
    return SharingLaunch::start(
        *sharing_, parts_.settings, qtMainThread().post,
        [weak] {
            if (auto alive = weak.lock()) (*alive)->model_.refreshPairingLink((*alive)->parts_.server);
        },
        parts_.trace);
}

void AppDelegate::honourFlags(const std::vector<std::string>& arguments) {
    const LaunchFlags flags = LaunchFlags::parse(arguments);
    if (flags.printPairingLink) printPairingLink();
    if (flags.captureSelfTest && parts_.runCaptureSelfTest) parts_.runCaptureSelfTest(parts_.trace);
    if (flags.sendFile) {
        // Nothing is sent yet: the job posted by onSession takes the path when a phone connects.
        // That job is queued, so it cannot run before this launch call has set the path.
        pendingSendFile_ = flags.sendFile;
        mark("queued send-file: " + *flags.sendFile);
    }
}

void AppDelegate::printPairingLink() {
    std::optional<std::string> relay;
    if (parts_.settings) {
        const auto settings = RelaySettings::load(*parts_.settings);
        // Relay settings that fail validation are left out, and the link is then made with the
        // local hosts alone.
        if (!settings.validationMessage()) relay = settings.activeURL();
    }
    // With no address source both parts stay empty, and the server is asked for a link with an
    // empty primary host.
    std::pair<std::string, std::vector<std::string>> hosts;
    if (parts_.addresses) hosts = PairingHosts::linkHosts(PairingHosts::candidates(*parts_.addresses));
    const auto link = parts_.server->pairingLink(hosts.first, hosts.second, relay);
    if (!link) {
        mark("pairingLink nil");
        return;
    }
    // The trace gets only the link's length; the link itself goes to a file that its owner alone
    // can read and write.
    mark("link len " + std::to_string(link->size()));
    const std::string text = linkPrefix + *link;
    try {
        // Written beside, then renamed over the name: a link planted there is replaced, never followed.
        writeFileAtomically(openSharedDirectory(parts_.linkFile.parent_path()), parts_.linkFile.filename().string(),
                            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0600);
    } catch (const FileError&) {
    }
}

// After launch --------------------------------------------------------------------------------------

void AppDelegate::reopen() { showOnboarding(); }

void AppDelegate::handOver(const std::vector<std::string>& arguments) {
    const LaunchFlags flags = LaunchFlags::parse(arguments);
    if (!flags.sendFile) {
        reopen();
        return;
    }
    const std::string path = *flags.sendFile;
    if (!model_.sessionConnected()) {
        // One path is held at a time: handing over a second file before a phone connects replaces
        // the first.
        pendingSendFile_ = path;
        mark("queued send-file: " + path);
        return;
    }
    // A phone is here: it gets the file now, or the next one does when it has just left.
    sendFile(path, [weak = std::weak_ptr<AppDelegate*>(self_), path] {
        auto alive = weak.lock();
        if (!alive) return;
        (*alive)->pendingSendFile_ = path;
        (*alive)->mark("queued send-file: " + path);
    });
}

void AppDelegate::showOnboarding() {
    auto& monitor = *model_.monitor;
    // Refreshed first, so the entry page below is chosen from current inputs and not from the last
    // poll.
    monitor.refresh(model_.sessionConnected());
    // A visible window is kept, with the page the user has reached. A closed one is replaced, so
    // that its first page is worked out afresh. deleteLater() leaves the old window until control
    // is back in the event loop, while the pointer moves to the new one at once.
    if (!onboardingWindow_ || !onboardingWindow_->isVisible()) {
        if (onboardingWindow_) onboardingWindow_->deleteLater();
        const auto start =
            OnboardingFlow::entryPage(monitor.progress().welcomeSeen(), OnboardingState{monitor.inputs()});
        onboardingWindow_ = parts_.makeOnboardingWindow ? parts_.makeOnboardingWindow(start) : makeOnboardingWindow(start);
    }
    mark("showOnboarding");
    // A supplied factory may return no window.
    if (!onboardingWindow_) return;
    onboardingWindow_->show();
    onboardingWindow_->raise();
    onboardingWindow_->activateWindow();
}

QWidget* AppDelegate::makeOnboardingWindow(OnboardingPage start) {
    auto& monitor = model_.monitor;
    // The hooks are moved into the window, so they hold the monitor and the delegate weakly; a
    // call after either has gone does nothing or returns an empty result.
    std::weak_ptr<PermissionsMonitor> weakMonitor = monitor;
    std::weak_ptr<AppDelegate*> weak = self_;
    OnboardingHooks hooks;
    hooks.startPolling = [weakMonitor](bool fast) {
        if (auto held = weakMonitor.lock()) held->start(fast);
    };
    hooks.refresh = [weakMonitor](std::optional<bool> sessionConnected) {
        if (auto held = weakMonitor.lock()) held->refresh(sessionConnected);
    };
    hooks.request = [weakMonitor](OnboardingStep step) {
        if (auto held = weakMonitor.lock()) held->request(step);
    };
    hooks.relaunch = [weakMonitor] {
        if (auto held = weakMonitor.lock()) held->relaunch();
    };
    hooks.requestMacSound = [weakMonitor] {
        if (auto held = weakMonitor.lock()) held->requestMacSound();
    };
    hooks.setLoginItem = [weak](bool on) {
        if (auto alive = weak.lock()) (*alive)->model_.setLoginItem(on);
    };
    // Holds the address source itself, since it needs nothing from the delegate.
    hooks.tailscaleAddress = [addresses = parts_.addresses]() -> std::optional<std::string> {
        if (!addresses) return std::nullopt;
        return PairingHosts::tailscaleAddress(addresses->ipv4Addresses());
    };
    hooks.makeQrCard = [weak](int qrSize) -> QWidget* {
        auto alive = weak.lock();
        if (!alive) return nullptr;
        AppModel& model = (*alive)->model_;
        auto* card = new PairingQRCard(qrSize);
        // Set once by hand because changed reports later changes only. The card is the
        // connection's context object, so destroying it ends the connection and the captured
        // pointer is not used afterwards.
        card->setLink(model.pairingLink());
        connect(&model, &AppModel::changed, card, [card, &model] { card->setLink(model.pairingLink()); });
        return card;
    };
    hooks.onFinish = [weak] {
        auto alive = weak.lock();
        if (alive && (*alive)->onboardingWindow_) (*alive)->onboardingWindow_->close();
    };
    OnboardingFlow flow;
    flow.page = start;
    flow.openedSettings = false;
    auto* window = new OnboardingWindow(flow, monitor->inputs(), model_.sessionConnected(), monitor->progress(),
                                        std::move(hooks));
    // The window follows the model and the monitor while it exists.
    OnboardingView* view = window->view();
    // Capturing this is sound because the signal comes from model_, a member of the delegate, and
    // the connection ends with the view.
    const auto follow = [this, view] {
        view->setInputs(model_.monitor->inputs());
        view->setMacSoundRequesting(model_.monitor->macSoundRequesting());
        view->setSessionConnected(model_.sessionConnected());
        view->setPhoneName(model_.phoneName());
        view->setLoginItemRegistered(model_.loginItemRegistered());
    };
    connect(&model_, &AppModel::changed, view, follow);
    // Fills in the values the constructor was not given, such as the phone's name, before the
    // window is first shown.
    follow();
    return window;
}

void AppDelegate::pickAndSendFile() {
    if (!parts_.chooseFile) return;
    const auto chosen = parts_.chooseFile();
    if (!chosen || chosen->empty()) return;
    std::error_code error;
    // The overload with an error code does not throw: a 1200-byte a.txt is traced as "picked a.txt
    // 1200B", and one whose size cannot be read as "picked a.txt ?B".
    const auto size = std::filesystem::file_size(*chosen, error);
    mark("picked " + chosen->filename().string() + " " + (error ? std::string("?") : std::to_string(size)) + "B");
    sendFile(*chosen, [weak = std::weak_ptr<AppDelegate*>(self_)] {
        if (auto alive = weak.lock()) (*alive)->model_.setTransferNote("No phone connected — connect first.");
    });
}

void AppDelegate::sendFile(const std::filesystem::path& path, std::function<void()> noPhone) {
    // The server starts the transfer on its own queue; the GUI thread never waits for it.
    std::weak_ptr<AppDelegate*> weak = self_;
    // Held weakly so that a waiting job does not prolong the server's life; if the server has
    // gone, the job ends without calling noPhone.
    std::weak_ptr<SessionServer> server = parts_.server;
    parts_.server->queue().post([weak, server, path, noPhone = std::move(noPhone)] {
        auto strong = server.lock();
        if (!strong) return;
        const auto id = strong->sendFile(path);
        // An id means the transfer was accepted. Without one noPhone goes back to the GUI thread,
        // where its callers change the model or the queued path; it may be empty, as it is for a
        // file sent from onSession.
        if (id || !noPhone) return;
        onGuiThread(weak, [noPhone](AppDelegate&) { noPhone(); });
    });
}

}  // namespace kestrune::tray
