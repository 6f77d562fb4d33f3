/*
 * Greets a phone and answers its pings. A hello is answered with welcome at once, then the session
 * is marked as greeted and passed to the admitter; activation follows when the admitter calls
 * back, and hands the session to the layout emitter and the server. The snapshot, clock and log
 * are given at construction, while the weak activator and admitter are set afterwards and have to
 * be in place before the first hello.
 */
#include "core/Server/HandshakeMessageHandler.h"

#include "core/Access/SessionAdmitting.h"
#include "core/Session/Session.h"
#include "platform/Runtime/HostClock.h"

#include <algorithm>

namespace kestrune {

const std::vector<std::string>& HandshakeMessageHandler::capabilities() {
    static const std::vector<std::string> caps = {"scroll.px", "input.action", "input.action.media", "apps",
                                                  "approval",  "control",      "text.unicode",       "video.ack"};
    return caps;
}

// Without a clock function, pong carries the monotonic host clock in milliseconds: 2.5 seconds is
// sent as 2500.
HandshakeMessageHandler::HandshakeMessageHandler(HostSnapshotProvider snapshot,
                                                 std::shared_ptr<KeyboardLayoutAttaching> layoutEmitter,
                                                 std::function<double()> hostClockMs, LogHook log)
    : snapshot_(std::move(snapshot)),
      layoutEmitter_(std::move(layoutEmitter)),
      hostClockMs_(hostClockMs ? std::move(hostClockMs) : [] { return monotonicSeconds() * 1000.0; }),
      log_(std::move(log)) {}

void HandshakeMessageHandler::handle(const Message& message, Session& session) {
    if (const auto* ping = std::get_if<msg::Ping>(&message)) {
        msg::Pong pong;
        pong.id = ping->id;
        pong.t = ping->t;
        pong.mt = hostClockMs_();
        session.send(pong);
    } else if (const auto* hello = std::get_if<msg::Hello>(&message)) {
        this->hello(*hello, session);
    }
}

void HandshakeMessageHandler::hello(const msg::Hello& hello, Session& session) {
    HostSnapshot snapshot = snapshot_ ? snapshot_() : HostSnapshot{};

    if (std::find(hello.caps.begin(), hello.caps.end(), "video.ack") != hello.caps.end()) {
        if (session.channel()) session.channel()->enableVideoAckWindow(3, 1.0);
        emitLog(log_, "video flow control: phone acks frames (window 3)");
    }

    msg::Welcome welcome;
    welcome.name = std::move(snapshot.name);
    welcome.macos = std::move(snapshot.osVersion);
    welcome.version = 1;
    welcome.displays = std::move(snapshot.displays);
    welcome.caps = capabilities();
    session.send(welcome);

    // The router drops messages gated on hello until this is set. Activation can replay deferred
    // messages through the same gate, so the flag must be up before admission is asked.
    session.saidHello = true;

    auto admitter = admission.lock();
    if (!admitter) return;
    auto shared = session.shared_from_this();
    PeerHello peer{hello.device, hello.deviceId, hello.verifyNonce};
    // The callback may run after this call has returned, so it keeps its own copy of the device
    // name and holds handler and session weakly; a session that stopped while waiting is not
    // activated.
    admitter->admit(shared, std::move(peer),
                    [weakSelf = weak_from_this(), weakSession = std::weak_ptr<Session>(shared), device = hello.device] {
                        auto self = weakSelf.lock();
                        auto session = weakSession.lock();
                        if (!self || !session || session->isStopped) return;
                        self->activate(session, device);
                    });
}

void HandshakeMessageHandler::activate(const std::shared_ptr<Session>& session, const std::string& device) {
    if (layoutEmitter_) layoutEmitter_->attach(session);
    if (auto server = activator.lock()) {
        server->sessionDidSayHello(session);
        server->peerDidIdentify(device);
    }
}

}  // namespace kestrune
