#pragma once

#include "platform/Net/StreamConnection.h"
#include "platform/Runtime/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kestrune {

// One relayed phone session: a plain TCP connection to this host's own TLS listener on 127.0.0.1,
// carrying the session's bytes both ways without looking at them. Reads one chunk at a time and reads
// on only after the consumer says the chunk is passed on. Everything runs on the relay link's queue.
class LoopbackBridge : public std::enable_shared_from_this<LoopbackBridge> {
public:
    using Chunk = std::function<void(std::span<const std::uint8_t> bytes, std::function<void()> done)>;

    static std::shared_ptr<LoopbackBridge> create(std::uint32_t sid, std::uint16_t port, SerialQueue& queue,
                                                  LoopbackConnector& connector);

    std::uint32_t sid() const { return sid_; }
    bool finished() const { return finished_; }
    bool isReady() const { return isReady_; }

    // The connection is up (once).
    std::function<void()> onReady;
    // Bytes from the listener, valid only during the call; call done when they are passed on.
    Chunk onChunk;
    // The bridge ended on its own (connection failed or closed, read or write error); once.
    std::function<void()> onClosed;

    void start();
    // Writes buffer from offset on; completion runs once the write is processed, whatever its outcome.
    void write(std::vector<std::uint8_t> buffer, std::size_t offset, std::function<void()> completion);
    // Ends the bridge without onClosed (the relay link's own cancel).
    void cancelSilently();

private:
    LoopbackBridge(std::uint32_t sid, SerialQueue& queue, std::shared_ptr<StreamConnection> connection);
    void handleState(StreamConnection::State state);
    void readNext();
    void close();

    std::uint32_t sid_;
    SerialQueue& queue_;
    std::shared_ptr<StreamConnection> connection_;
    bool finished_ = false;
    bool isReady_ = false;
};

}  // namespace kestrune
