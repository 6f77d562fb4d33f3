#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrune {

class SerialQueue;

// A plain TCP connection that reports its life as states. Every handler runs on the queue the
// connection was made for.
class StreamConnection {
public:
    enum class State { setup, preparing, ready, waiting, failed, cancelled };
    using StateHandler = std::function<void(State)>;
    // data is valid only during the call; isComplete says the peer ended its stream.
    using ReceiveHandler =
        std::function<void(std::span<const std::uint8_t> data, bool isComplete, std::optional<std::string> error)>;
    using SendHandler = std::function<void(std::optional<std::string> error)>;

    virtual ~StreamConnection() = default;

    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void start() = 0;
    // Reads between 1 and maxLength bytes.
    virtual void receive(std::size_t maxLength, ReceiveHandler handler) = 0;
    // Writes buffer from offset to its end, completely.
    virtual void send(std::vector<std::uint8_t> buffer, std::size_t offset, SendHandler handler) = 0;
    // Closes at once; reports cancelled. Idempotent.
    virtual void cancel() = 0;
};

// Makes connections to 127.0.0.1 on a port, TCP no-delay on.
class LoopbackConnector {
public:
    virtual ~LoopbackConnector() = default;
    virtual std::shared_ptr<StreamConnection> connect(std::uint16_t port, SerialQueue& queue) = 0;
};

}  // namespace kestrune
