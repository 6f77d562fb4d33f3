#pragma once

#include "platform/Net/TlsConnection.h"
#include "platform/Net/TlsOptions.h"
#include "platform/Runtime/PlatformError.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestrune {

class SerialQueue;

// The life of a listener as its owner sees it.
struct ListenerState {
    enum class Kind { setup, waiting, ready, failed, cancelled };
    Kind kind = Kind::setup;
    std::string error;  // waiting and failed

    std::string describe() const;
    bool operator==(const ListenerState&) const = default;
};

// A platform listener for TLS pre-shared-key connections. All calls and handlers run on the queue
// it was created for. Connections are handed over once their TLS handshake has completed.
class TlsListener {
public:
    using ConnectionHandler = std::function<void(std::shared_ptr<TlsConnection>)>;
    using StateHandler = std::function<void(const ListenerState&)>;

    virtual ~TlsListener() = default;

    virtual void setNewConnectionHandler(ConnectionHandler handler) = 0;
    virtual void setStateHandler(StateHandler handler) = 0;
    // Starts accepting; reports ready (or failed) through the state handler.
    virtual void start() = 0;
    // Stops accepting, abandons handshakes in progress and reports cancelled. Idempotent.
    virtual void cancel() = 0;
    // The port actually bound (useful when 0 was asked for).
    virtual std::uint16_t port() const = 0;
};

// Creates platform listeners. Throws PlatformError when the platform refuses (port in use, options
// it cannot honour).
class TlsListenerFactory {
public:
    virtual ~TlsListenerFactory() = default;
    virtual std::shared_ptr<TlsListener> makeListener(std::uint16_t port, const ListenerParameters& parameters,
                                                      SerialQueue& queue) = 0;
};

}  // namespace kestrune
