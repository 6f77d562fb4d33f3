#pragma once

#include "core/Relay/LoopbackBridge.h"
#include "core/Relay/RelayKeys.h"
#include "platform/Net/StreamConnection.h"
#include "platform/Net/WebSocketClient.h"
#include "platform/Runtime/HostClock.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Runtime/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// What the relay link is doing.
struct RelayLinkState {
    enum class Kind { waiting, off, connecting, online };
    Kind kind = Kind::off;
    double retryIn = 0;  // waiting only
    std::string reason;  // waiting only

    static RelayLinkState waiting(double retryIn, std::string reason) { return {Kind::waiting, retryIn, std::move(reason)}; }
    static RelayLinkState off() { return {Kind::off, 0, {}}; }
    static RelayLinkState connecting() { return {Kind::connecting, 0, {}}; }
    static RelayLinkState online() { return {Kind::online, 0, {}}; }

    std::string describe() const;
    bool operator==(const RelayLinkState&) const = default;
};

// Jittered exponential backoff: base * 2^attempt up to cap, +-20 %, never under base / 2.
struct RelayBackoff {
    double base = 1.0;
    double cap = 60.0;
    int attempt = 0;

    // random is uniform in [0, 1).
    double next(double random);
    void reset() { attempt = 0; }
};

// Durations and limits of the relay link; tests shorten them.
struct RelayLinkTiming {
    double pingInterval = 30.0;
    double silenceLimit = 75.0;  // since the last "ready" or "pong"
    double backoffBase = 1.0;
    double backoffCap = 60.0;
    double authFailedDelay = 30.0;  // least wait after close code 4401
    double replacedDelay = 60.0;    // least wait after close code 4409
    double requestTimeout = 20.0;
    std::size_t maxMessageSize = 1 << 20;
    // Outgoing bytes the WebSocket may hold back before a relay that does not read counts as failed.
    std::size_t maxQueuedBytes = 4 << 20;
};

// What the relay link uses of the platform.
struct RelayLinkPlatform {
    std::shared_ptr<WebSocketClient> webSockets;
    std::shared_ptr<LoopbackConnector> loopback;
    Clock clock = monotonicSeconds;
    std::function<double()> random;  // uniform in [0, 1); a secure default when empty
    std::optional<std::string> extraCaFile;
};

// Keeps this host registered as a listener on a relay server while started: one WebSocket to the
// relay, authenticated with the key derived from the pairing secret, reconnecting with backoff; each
// phone session the relay opens is bridged into a loopback TCP connection to the local TLS listener.
// Everything runs on the link's own serial queue "com.kestrune.relay"; onState is called there.
class RelayLink : public std::enable_shared_from_this<RelayLink> {
public:
    using State = RelayLinkState;

    using Timing = RelayLinkTiming;
    using Platform = RelayLinkPlatform;

    static inline constexpr const char* queueLabel = "com.kestrune.relay";

    static std::shared_ptr<RelayLink> create(std::uint16_t localPort, Platform platform, Timing timing = {});
    ~RelayLink();

    // Registers with the relay at baseURL (already normalised) using keys derived from psk. Returns at once.
    void start(std::string baseURL, std::vector<std::uint8_t> psk);
    // Disconnects and stays off. Returns at once.
    void stop();

    // Told of every state change, on the link's queue. Set it before start.
    std::function<void(const State&)> onState;

    // Where the link's log lines go (whole lines, unprefixed). Safe to set from any thread.
    static void setLog(LogHook hook);

    SerialQueue& queue() { return *queue_; }
    std::uint16_t localPort() const { return localPort_; }

private:
    RelayLink(std::uint16_t localPort, Platform platform, Timing timing);

    void connect();
    void teardown();
    void receive(std::uint64_t gen);
    void handleText(std::string_view text, std::uint64_t gen);
    void handleBinary(WebSocketMessage message, std::uint64_t gen);
    void fail(std::uint64_t gen, std::string reason);
    void startPing(std::uint64_t gen);
    void openBridge(std::uint32_t sid, std::uint64_t gen);
    // False when the message was dropped (stale generation or no task); completion then never runs.
    bool send(WebSocketMessage message, std::uint64_t gen, std::function<void()> completion = {});
    void setState(State state);
    static void log(const std::string& line);

    std::unique_ptr<SerialQueue> queue_;
    std::uint16_t localPort_;
    Platform platform_;
    Timing timing_;

    // Owned by the queue.
    std::optional<RelayKeys> keys_;
    std::optional<std::string> baseURL_;
    std::shared_ptr<WebSocketTask> task_;
    std::uint64_t generation_ = 0;
    RelayBackoff backoff_;
    std::shared_ptr<Cancellable> pingTimer_;
    double lastPong_ = 0;
    std::shared_ptr<LoopbackBridge> bridge_;
    std::shared_ptr<Cancellable> reconnect_;
    State state_ = State::off();
};

}  // namespace kestrune
