/*
 * Opens TCP connections to the IPv4 loopback address and exposes them as callback-driven streams.
 * A connection starts idle, so handlers can be set before start dials. Socket completions run on
 * the queue's io_context, and state changes are posted to the same queue. There are no locks, so
 * the methods belong on that queue too.
 */
#include "platform/Net/AsioLoopbackConnector.h"

#include "platform/Runtime/SerialQueue.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace kestrune {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Pending socket operations hold a shared_ptr to the connection, which keeps the socket and
// buffers alive until they complete. It must therefore be owned by a shared_ptr before start,
// receive or send is called.
class AsioStreamConnection final : public StreamConnection, public std::enable_shared_from_this<AsioStreamConnection> {
public:
    AsioStreamConnection(std::uint16_t port, SerialQueue& queue) : port_(port), queue_(queue), socket_(queue.context()) {}

    void setStateHandler(StateHandler handler) override { onState_ = std::move(handler); }

    void start() override {
        if (state_ != State::setup) return;
        report(State::preparing);
        socket_.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_),
                              [self = shared_from_this()](boost::system::error_code ec) {
                                  // A cancel during the connect has already moved the state on, so
                                  // a late result is dropped.
                                  if (self->state_ != State::preparing) return;
                                  if (ec) return self->report(State::failed);
                                  boost::system::error_code ignored;
                                  self->socket_.set_option(tcp::no_delay(true), ignored);
                                  self->report(State::ready);
                              });
    }

    void receive(std::size_t maxLength, ReceiveHandler handler) override {
        // The buffer is reused and only grows. Just one receive may be outstanding, and the
        // handler must copy what it wants to keep, since the next receive writes over the same
        // bytes.
        if (readBuffer_.size() < maxLength) readBuffer_.resize(maxLength);
        socket_.async_read_some(asio::buffer(readBuffer_.data(), maxLength),
                                [self = shared_from_this(), handler = std::move(handler)](boost::system::error_code ec,
                                                                                          std::size_t length) {
                                    std::span<const std::uint8_t> data(self->readBuffer_.data(), length);
                                    // The true flag marks the end of the stream: without an error
                                    // text after an orderly close by the peer, with one after a
                                    // failure.
                                    if (ec == asio::error::eof) return handler(data, true, std::nullopt);
                                    if (ec) return handler(data, true, ec.message());
                                    handler(data, false, std::nullopt);
                                });
    }

    void send(std::vector<std::uint8_t> buffer, std::size_t offset, SendHandler handler) override {
        // The completion handler shares ownership of the bytes, so they outlive the asynchronous
        // write.
        auto owned = std::make_shared<std::vector<std::uint8_t>>(std::move(buffer));
        // An offset past the end is clamped and gives an empty view. With 10 bytes and offset 4,
        // the last 6 are sent.
        auto view = asio::buffer(owned->data() + std::min(offset, owned->size()), owned->size() - std::min(offset, owned->size()));
        // async_write may take several socket writes, so the next send has to wait for this
        // handler or the bytes of both could mix.
        asio::async_write(socket_, view,
                          [self = shared_from_this(), owned, handler = std::move(handler)](boost::system::error_code ec,
                                                                                           std::size_t) {
                              if (handler) handler(ec ? std::optional<std::string>(ec.message()) : std::nullopt);
                          });
    }

    void cancel() override {
        if (state_ == State::cancelled) return;
        boost::system::error_code ignored;
        // Closing ends pending reads and writes with an error, so their handlers still run.
        socket_.close(ignored);
        report(State::cancelled);
    }

private:
    void report(State state) {
        // Cancelled is final: no state is reported after it.
        if (state_ == State::cancelled) return;
        state_ = state;
        if (onState_) {
            // Reported from the queue, never inside the caller's own call.
            queue_.post([weak = weak_from_this(), state] {
                if (auto self = weak.lock(); self && self->onState_) self->onState_(state);
            });
        }
    }

    std::uint16_t port_;
    SerialQueue& queue_;
    tcp::socket socket_;
    State state_ = State::setup;
    StateHandler onState_;
    std::vector<std::uint8_t> readBuffer_;
};

}  // namespace

std::shared_ptr<StreamConnection> AsioLoopbackConnector::connect(std::uint16_t port, SerialQueue& queue) {
    return std::make_shared<AsioStreamConnection>(port, queue);
}

}  // namespace kestrune
