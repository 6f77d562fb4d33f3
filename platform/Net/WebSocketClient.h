#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

class SerialQueue;

// Where a WebSocket connects: wss (TLS with the system's CAs, SNI and host-name check) or plain ws,
// which the client allows only to a loopback host.
struct WebSocketEndpoint {
    bool secure = true;
    std::string host;  // a name or an address; an IPv6 address without brackets
    std::uint16_t port = 443;
    std::string target = "/";  // path of the request

    // Splits an absolute ws:// or wss:// URL; nothing for anything else.
    static std::optional<WebSocketEndpoint> fromURL(std::string_view url);
};

struct WebSocketMessage {
    enum class Kind { text, binary };
    Kind kind = Kind::text;
    std::vector<std::uint8_t> data;

    static WebSocketMessage text(std::string_view text) {
        return {Kind::text, std::vector<std::uint8_t>(text.begin(), text.end())};
    }
    static WebSocketMessage binary(std::vector<std::uint8_t> bytes) { return {Kind::binary, std::move(bytes)}; }
    std::string_view textView() const { return {reinterpret_cast<const char*>(data.data()), data.size()}; }
};

struct WebSocketOptions {
    // A larger inbound message ends the receive with an error.
    std::size_t maxMessageSize = 1 << 20;
    // Limit for connecting, the TLS and WebSocket handshakes, and the closing handshake.
    double requestTimeoutSeconds = 20.0;
    // Bytes of outgoing messages queued behind the one being written; beyond it a send fails the task.
    std::size_t maxQueuedBytes = 4 << 20;
    // Extra trusted certificates (PEM file) besides the system's; for tests.
    std::optional<std::string> extraCaFile;
};

// One WebSocket connection. Every handler runs on the queue the task was made for. Sends are written
// one at a time in order; at most one receive is outstanding.
class WebSocketTask {
public:
    // Exactly one of message and error is set.
    using ReceiveHandler = std::function<void(std::optional<WebSocketMessage> message, std::optional<std::string> error)>;
    using SendHandler = std::function<void(std::optional<std::string> error)>;

    virtual ~WebSocketTask() = default;

    // Starts connecting. Receives and sends made before the connection is up wait for it.
    virtual void resume() = 0;
    virtual void receive(ReceiveHandler handler) = 0;
    virtual void send(WebSocketMessage message, SendHandler handler) = 0;
    // Closes with the code (a closing handshake when open) and fails what is outstanding. Idempotent.
    virtual void cancel(std::uint16_t closeCode) = 0;
    // The close code the peer sent, or 0 when none came.
    virtual std::uint16_t closeCode() const = 0;
};

class WebSocketClient {
public:
    virtual ~WebSocketClient() = default;
    virtual std::shared_ptr<WebSocketTask> makeTask(const WebSocketEndpoint& endpoint, const WebSocketOptions& options,
                                                    SerialQueue& queue) = 0;
};

}  // namespace kestrune
