/*
 * Carries one session's bytes over a stream connection, with the consumer setting the pace of
 * reading. After start(), the ready state begins the first read, and each later read that follows
 * data waits until the consumer calls done. An end of stream, an error or a failed state leads to
 * close(), after which finished_ makes late read callbacks return without effect.
 */
#include "core/Relay/LoopbackBridge.h"

#include "core/Relay/RelayProtocol.h"

namespace kestrune {

std::shared_ptr<LoopbackBridge> LoopbackBridge::create(std::uint32_t sid, std::uint16_t port, SerialQueue& queue,
                                                       LoopbackConnector& connector) {
    return std::shared_ptr<LoopbackBridge>(new LoopbackBridge(sid, queue, connector.connect(port, queue)));
}

LoopbackBridge::LoopbackBridge(std::uint32_t sid, SerialQueue& queue, std::shared_ptr<StreamConnection> connection)
    : sid_(sid), queue_(queue), connection_(std::move(connection)) {}

void LoopbackBridge::start() {
    // weak_from_this() needs an owning shared_ptr, so this cannot move into the constructor. The
    // weak pointer also keeps the connection's handler from holding its own owner alive.
    connection_->setStateHandler([weak = weak_from_this()](StreamConnection::State state) {
        if (auto self = weak.lock()) self->handleState(state);
    });
    connection_->start();
}

void LoopbackBridge::handleState(StreamConnection::State state) {
    using State = StreamConnection::State;
    switch (state) {
        case State::ready:
            if (isReady_) return;
            isReady_ = true;
            if (onReady) onReady();
            // onReady may itself end the bridge, and then no read may start.
            if (!finished_) readNext();
            return;
        case State::waiting:
        case State::failed:
        case State::cancelled:
            close();
            return;
        case State::setup:
        case State::preparing:
            return;
    }
}

void LoopbackBridge::readNext() {
    connection_->receive(RelayProtocol::maxChunk, [weak = weak_from_this()](std::span<const std::uint8_t> data,
                                                                             bool isComplete,
                                                                             std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self || self->finished_) return;
        bool end = isComplete || error.has_value();
        if (data.empty()) {
            if (end) self->close();
            else self->readNext();
            return;
        }
        if (!self->onChunk) return;
        // The last bytes can arrive together with the end, so they are handed over first and
        // close() waits for done. Posting keeps a done called inside onChunk from nesting reads,
        // and finished_ is checked again because the bridge may have ended meanwhile.
        self->onChunk(data, [weak, end, &queue = self->queue_] {
            queue.post([weak, end] {
                auto bridge = weak.lock();
                if (!bridge || bridge->finished_) return;
                if (end) bridge->close();
                else bridge->readNext();
            });
        });
    });
}

void LoopbackBridge::write(std::vector<std::uint8_t> buffer, std::size_t offset, std::function<void()> completion) {
    connection_->send(std::move(buffer), offset,
                      [weak = weak_from_this(), completion = std::move(completion)](std::optional<std::string> error) {
                          if (auto self = weak.lock(); self && error) self->close();
                          if (completion) completion();
                      });
}

void LoopbackBridge::cancelSilently() {
    // Set before cancel(), so a cancelled state that follows makes close() return early and
    // onClosed is not called.
    finished_ = true;
    connection_->cancel();
}

void LoopbackBridge::close() {
    if (finished_) return;
    finished_ = true;
    connection_->cancel();
    if (onClosed) onClosed();
}

}  // namespace kestrune
