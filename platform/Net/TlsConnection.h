#pragma once

#include "platform/Net/OutgoingMessage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace kestrune {

// The life of one TLS connection as its owner sees it.
struct ConnectionState {
    enum class Kind { setup, waiting, preparing, ready, failed, cancelled };
    Kind kind = Kind::setup;
    std::string error;  // waiting and failed: the error's description

    // The platform's description of the state, as it appears in trace lines.
    std::string describe() const;
    bool operator==(const ConnectionState&) const = default;
};

// What the handshake negotiated.
struct TlsMetadata {
    std::uint16_t protocolVersion = 0;
    std::uint16_t cipherSuite = 0;
    bool operator==(const TlsMetadata&) const = default;
};

// Writes compete for one bounded queue; when it is full, media is dropped before control.
enum class WriteClass { control, media };

// One accepted TLS connection. Everything except send() runs on the connection's queue; send() may
// be called from any thread. Handlers are always called on the queue, never from inside a call.
class TlsConnection {
public:
    using StateHandler = std::function<void(const ConnectionState&)>;
    // data is valid only during the call; complete marks the end of the stream.
    using ReceiveHandler =
        std::function<void(std::span<const std::uint8_t> data, bool complete, std::optional<std::string> error)>;
    using Completion = std::function<void()>;

    virtual ~TlsConnection() = default;

    virtual void setStateHandler(StateHandler handler) = 0;
    // Starts reporting states on the queue: connecting, then ready once TLS is established.
    virtual void start() = 0;
    // Ends the connection: pending control writes get a short moment to go out, then the
    // connection closes and reports cancelled. Idempotent.
    virtual void cancel() = 0;
    // The negotiated parameters once ready; none when the connection carries no TLS.
    virtual std::optional<TlsMetadata> tlsMetadata() const = 0;
    // Reads between minLength and maxLength bytes (fewer only at the end of the stream or on error).
    // One receive at a time.
    virtual void receive(std::size_t minLength, std::size_t maxLength, ReceiveHandler handler) = 0;
    // Queues one complete message. The completion runs exactly once on the queue, when the write was
    // processed, dropped, or abandoned because the connection ended.
    virtual void send(OutgoingMessage message, WriteClass writeClass, Completion completion) = 0;
    // The peer's address, for diagnostics.
    virtual std::string remoteEndpoint() const = 0;
};

}  // namespace kestrune
