/*
 * Runs the host's end of the relay connection on one serial queue. start derives the keys and
 * connects; the relay's texts then drive the challenge, ready, open and close steps, while binary
 * messages carry one phone session to and from a loopback bridge. Connections are told apart by a
 * generation number: callbacks keep the number they were made under and do nothing once it is out
 * of date. A lost connection goes through fail, which tears down and schedules connect after a
 * delay. Queued work and callbacks hold weak references, so they do not keep the link alive.
 */
#include "core/Relay/RelayLink.h"

#include "core/Relay/RelayProtocol.h"
#include "platform/Crypto/Crypto.h"
#include "platform/Runtime/SharedLogHook.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

namespace kestrune {

namespace {

SharedLogHook logHook;

// Takes the top 53 bits of 8 random bytes, as many as a double holds exactly, and divides by 2^53,
// so the result stays below 1. Without random bytes it gives 0.5, which RelayBackoff::next turns
// into no jitter.
double secureRandomUnit() {
    auto bytes = crypto::randomBytes(8);
    if (!bytes) return 0.5;
    std::uint64_t value = 0;
    for (auto byte : *bytes) value = value << 8 | byte;
    return static_cast<double>(value >> 11) / static_cast<double>(1ull << 53);
}

}  // namespace

std::string RelayLinkState::describe() const {
    switch (kind) {
        case Kind::waiting: return "waiting(" + std::to_string(retryIn) + ", " + reason + ")";
        case Kind::off: return "off";
        case Kind::connecting: return "connecting";
        case Kind::online: return "online";
    }
    return "?";
}

// With base 1 and cap 60, attempt 3 gives a = 8; random 0.75 adds 0.5 * 0.2 * 8 = 0.8, so the wait
// is 8.8. At attempt 6, 64 is cut to 60, and the final min lets jitter only shorten it. The
// exponent stops at 16 while attempt keeps counting.
double RelayBackoff::next(double random) {
    int n = attempt;
    double a = std::min(base * std::pow(2.0, std::min(n, 16)), cap);
    ++attempt;
    double d = a + (2 * random - 1) * 0.2 * a;
    return std::max(std::min(d, cap), 0.5 * base);
}

std::shared_ptr<RelayLink> RelayLink::create(std::uint16_t localPort, Platform platform, Timing timing) {
    return std::shared_ptr<RelayLink>(new RelayLink(localPort, std::move(platform), timing));
}

RelayLink::RelayLink(std::uint16_t localPort, Platform platform, Timing timing)
    : queue_(std::make_unique<SerialQueue>(queueLabel)), localPort_(localPort), platform_(std::move(platform)),
      timing_(timing) {
    // The checks read the member because the parameter was already moved from in the initialiser
    // list.
    if (!platform_.clock) platform_.clock = monotonicSeconds;
    if (!platform_.random) platform_.random = secureRandomUnit;
    backoff_.base = timing_.backoffBase;
    backoff_.cap = timing_.backoffCap;
    lastPong_ = platform_.clock();
}

RelayLink::~RelayLink() {
    // The last reference can go away inside one of the link's own callbacks.
    SerialQueue::release(queue_);
}

void RelayLink::setLog(LogHook hook) { logHook.set(std::move(hook)); }

void RelayLink::log(const std::string& line) { logHook(line); }

void RelayLink::start(std::string baseURL, std::vector<std::uint8_t> psk) {
    queue_->post([weak = weak_from_this(), baseURL = std::move(baseURL), psk = std::move(psk)]() mutable {
        auto self = weak.lock();
        auto keys = self ? RelayKeys::derive(psk) : std::nullopt;
        // Wiped ahead of both early returns, so this copy of the secret goes even when the link
        // has died or no keys came out.
        crypto::wipe(psk);
        if (!self) return;
        if (!keys) {
            self->setState(State::waiting(0, "could not derive relay keys"));
            return;
        }
        self->keys_ = std::move(keys);
        self->baseURL_ = std::move(baseURL);
        self->backoff_.reset();
        // A second start replaces the first: teardown drops the old connection and any pending
        // reconnect, which could otherwise call connect again. The keys and URL are set by now
        // because connect reads them.
        self->teardown();
        self->connect();
    });
}

void RelayLink::stop() {
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // Without keys and URL connect returns at its first line, so a late reconnect cannot bring
        // the link back.
        self->keys_.reset();
        self->baseURL_.reset();
        self->teardown();
        self->setState(State::off());
    });
}

// The whole value is compared, so a new delay or reason while waiting is reported, but an
// identical state is not.
void RelayLink::setState(State state) {
    if (state == state_) return;
    state_ = state;
    if (onState) onState(state_);
}

void RelayLink::teardown() {
    // Raised before anything is cancelled, so that callbacks set off by the cancelling are already
    // out of date. Keys and state are left to the caller.
    ++generation_;
    if (reconnect_) reconnect_->cancel();
    reconnect_.reset();
    if (pingTimer_) pingTimer_->cancel();
    pingTimer_.reset();
    if (bridge_ && !bridge_->finished()) bridge_->cancelSilently();
    bridge_.reset();
    if (task_) task_->cancel(RelayProtocol::CloseCode::goingAway);
    task_.reset();
}

void RelayLink::connect() {
    if (!keys_ || !baseURL_) return;
    // Callers have already torn down. From generation 4, teardown makes 5 and this makes 6, the
    // number all callbacks of the new connection carry.
    std::uint64_t gen = ++generation_;
    auto url = RelayProtocol::listenerURL(*baseURL_, keys_->rid);
    auto endpoint = WebSocketEndpoint::fromURL(url);
    setState(State::connecting());
    log("relay: connecting to " + (endpoint && !endpoint->host.empty() ? endpoint->host : std::string("?")));
    // An unusable URL is handled like a lost connection and tried again with backoff.
    if (!endpoint) return fail(gen, "the relay URL is not a WebSocket URL");
    WebSocketOptions options;
    options.maxMessageSize = timing_.maxMessageSize;
    options.maxQueuedBytes = timing_.maxQueuedBytes;
    options.requestTimeoutSeconds = timing_.requestTimeout;
    options.extraCaFile = platform_.extraCaFile;
    task_ = platform_.webSockets->makeTask(*endpoint, options, *queue_);
    task_->resume();
    receive(gen);
}

// Asks for a single message; the handling of that message must ask for the next, or reading stops.
// Text does so at once, binary data only after the bridge has taken the bytes, which slows the
// relay to the speed of the local connection.
void RelayLink::receive(std::uint64_t gen) {
    if (!task_ || gen != generation_) return;
    task_->receive([weak = weak_from_this(), gen](std::optional<WebSocketMessage> message, std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self || gen != self->generation_) return;
        if (error || !message) return self->fail(gen, error.value_or("the relay connection failed"));
        if (message->kind == WebSocketMessage::Kind::text) {
            self->handleText(message->textView(), gen);
            self->receive(gen);
        } else {
            self->handleBinary(std::move(*message), gen);
        }
    });
}

void RelayLink::handleBinary(WebSocketMessage message, std::uint64_t gen) {
    // Only the id is used from data. Its payload view points into message.data, which is moved
    // into write below, where the 4 skips the id.
    auto data = RelayProtocol::decodeData(message.data);
    if (!data || !bridge_ || bridge_->sid() != data->first || !bridge_->isReady() || bridge_->finished()) {
        // Too short, for no session or another one, or before the session's connection is up: dropped.
        return receive(gen);
    }
    // One payload on its way into TCP at a time: the next receive waits for this write.
    bridge_->write(std::move(message.data), 4, [weak = weak_from_this(), gen] {
        auto self = weak.lock();
        if (!self || gen != self->generation_ || !self->task_) return;
        self->receive(gen);
    });
}

void RelayLink::handleText(std::string_view text, std::uint64_t gen) {
    auto inbound = RelayProtocol::parse(text);
    if (!inbound) {
        log("relay: ignoring unknown control message");
        return;
    }
    if (auto* challenge = std::get_if<RelayProtocol::Challenge>(&*inbound)) {
        if (!keys_) return;
        auto signature = keys_->signChallenge(challenge->nonce);
        if (!signature) return;
        send(WebSocketMessage::text(RelayProtocol::auth(keys_->publicKey, *signature)), gen);
    } else if (std::holds_alternative<RelayProtocol::Ready>(*inbound)) {
        // The backoff starts over only here, not when the socket opens, so a relay that accepts
        // connections but never gets as far as "ready" meets growing delays.
        backoff_.reset();
        // Set before the ping timer starts, so silence is not measured from an earlier connection.
        lastPong_ = platform_.clock();
        setState(State::online());
        startPing(gen);
        log("relay: online");
    } else if (std::holds_alternative<RelayProtocol::Pong>(*inbound)) {
        lastPong_ = platform_.clock();
    } else if (auto* open = std::get_if<RelayProtocol::Open>(&*inbound)) {
        openBridge(open->sid, gen);
    } else if (auto* close = std::get_if<RelayProtocol::Close>(&*inbound)) {
        // A late close for an earlier session must not end the current one.
        if (bridge_ && bridge_->sid() == close->sid) {
            bridge_->cancelSilently();
            bridge_.reset();
        }
    }
}

bool RelayLink::send(WebSocketMessage message, std::uint64_t gen, std::function<void()> completion) {
    if (gen != generation_ || !task_) return false;
    task_->send(std::move(message), [weak = weak_from_this(), gen, completion = std::move(completion)](
                                        std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self) return;
        // On an error fail runs first, so completion finds the connection already torn down.
        if (error) self->fail(gen, *error);
        if (completion) completion();
    });
    return true;
}

void RelayLink::fail(std::uint64_t gen, std::string reason) {
    // One break can be reported by the pending receive, a send and the ping timer. The first
    // report raises the generation in teardown, so the others stop here and only one retry is
    // scheduled.
    if (gen != generation_) return;
    // Must be read before teardown, which lets go of the task.
    std::uint16_t code = task_ ? task_->closeCode() : 0;
    teardown();
    if (!keys_) return;
    double delay = backoff_.next(platform_.random());
    // The special delays are lower limits: a first failure with this code has a backoff near 1 s
    // but waits 60 s by default. The attempt was counted all the same.
    if (code == RelayProtocol::CloseCode::replaced) {
        delay = std::max(delay, timing_.replacedDelay);
        reason = "another listener registered for this pairing";
    } else if (code == RelayProtocol::CloseCode::authFailed) {
        delay = std::max(delay, timing_.authFailedDelay);
        reason = "relay rejected this computer's listener key";
    }
    log("relay: " + reason + "; retry in " + std::to_string(static_cast<long long>(delay)) + "s");
    setState(State::waiting(delay, reason));
    reconnect_ = queue_->after(delay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->connect();
    });
}

void RelayLink::startPing(std::uint64_t gen) {
    if (pingTimer_) pingTimer_->cancel();
    pingTimer_ = queue_->every(timing_.pingInterval, [weak = weak_from_this(), gen] {
        auto self = weak.lock();
        if (!self || gen != self->generation_) return;
        // With the default timing, pings fall 30, 60 and 90 s after "ready". If no pong comes, 60
        // is still within the limit of 75 and the tick at 90 fails the link.
        if (self->platform_.clock() - self->lastPong_ > self->timing_.silenceLimit)
            return self->fail(gen, "relay keepalive timed out");
        self->send(WebSocketMessage::text(RelayProtocol::ping), gen);
    });
}

// There is one bridge at a time, so a new session replaces the old. The bridge's callbacks hold
// weak pointers because the link owns the bridge, and the bridge would otherwise keep itself or
// the link alive.
void RelayLink::openBridge(std::uint32_t sid, std::uint64_t gen) {
    if (bridge_ && !bridge_->finished()) bridge_->cancelSilently();
    auto bridge = LoopbackBridge::create(sid, localPort_, *queue_, *platform_.loopback);
    std::weak_ptr<RelayLink> weakLink = weak_from_this();
    std::weak_ptr<LoopbackBridge> weakBridge = bridge;
    bridge->onReady = [weakLink, gen, sid] {
        auto self = weakLink.lock();
        if (!self) return;
        self->send(WebSocketMessage::text(RelayProtocol::accept(sid)), gen);
        log("relay: phone session " + std::to_string(sid) + " bridged");
    };
    bridge->onChunk = [weakLink, gen, sid](std::span<const std::uint8_t> bytes, std::function<void()> done) {
        auto self = weakLink.lock();
        if (!self) return done();
        // done tells the bridge that the chunk is dealt with. send runs it when the WebSocket
        // reports back, but not when it returns false, so that case is covered here.
        if (!self->send(WebSocketMessage::binary(RelayProtocol::encodeData(sid, bytes)), gen, done)) done();
    };
    bridge->onClosed = [weakLink, weakBridge, gen, sid] {
        auto self = weakLink.lock();
        // Only the current bridge may clear bridge_ and send a close; one already replaced or
        // dropped does nothing.
        if (!self || !self->bridge_ || self->bridge_ != weakBridge.lock()) return;
        self->bridge_.reset();
        self->send(WebSocketMessage::text(RelayProtocol::close(sid)), gen);
        log("relay: phone session " + std::to_string(sid) + " ended");
    };
    // Stored before start, so that onClosed finds it as the current bridge however early it runs.
    bridge_ = bridge;
    bridge->start();
}

}  // namespace kestrune
