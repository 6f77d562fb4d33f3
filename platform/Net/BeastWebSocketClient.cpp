/*
 * Runs WebSocket client connections over plain TCP or TLS with Boost.Beast. A task goes through
 * name lookup, TCP connect, TLS handshake when secure, and WebSocket upgrade, each completion
 * starting the next step. Receives and sends may be asked for earlier; they wait until the
 * connection is open, when pump starts them, one read and one write at a time. The first failure
 * or a cancel closes the task for good and passes its description to the waiting handlers. All
 * state is unlocked and belongs to the queue's thread.
 */
#include "platform/Net/BeastWebSocketClient.h"

#include "platform/Runtime/SerialQueue.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <deque>

namespace kestrune {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

std::chrono::steady_clock::duration toDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(seconds, 0.0)));
}

bool isIpAddress(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// One connection; Stream is a plain or a TLS tcp_stream. Everything runs on the queue's io_context,
// which one thread runs, so no strand is needed.
template <class Stream>
class BeastTask final : public WebSocketTask, public std::enable_shared_from_this<BeastTask<Stream>> {
public:
    BeastTask(const WebSocketEndpoint& endpoint, const WebSocketOptions& options, SerialQueue& queue,
              std::shared_ptr<ssl::context> tls)
        : queue_(queue),
          endpoint_(endpoint),
          options_(options),
          tls_(std::move(tls)),
          resolver_(queue.context()),
          ws_(makeStream(queue, tls_.get())),
          closeTimer_(queue.context()) {}

    void resume() override {
        // A task is used once; a second resume, or one after cancel, does nothing.
        if (phase_ != Phase::idle) return;
        phase_ = Phase::connecting;
        if (!endpoint_.secure && !isLoopbackHostName(endpoint_.host)) {
            failAll("plain ws:// is allowed only to a loopback host");
            return;
        }
        // This one deadline runs on through TCP connect and TLS handshake until onTls lifts it.
        // Time spent on the name lookup is used up from it, though the lookup itself is not
        // interrupted.
        beast::get_lowest_layer(ws_).expires_after(toDuration(options_.requestTimeoutSeconds));
        resolver_.async_resolve(endpoint_.host, std::to_string(endpoint_.port),
                                [self = this->shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
                                    self->onResolve(ec, std::move(results));
                                });
    }

    void receive(ReceiveHandler handler) override {
        if (phase_ == Phase::closed) {
            // Posted rather than called, so the handler does not run inside the caller's own call.
            // failure_ is set whenever the phase is closed.
            queue_.post([handler = std::move(handler), error = failure_] { handler(std::nullopt, error); });
            return;
        }
        // There is room for one handler, so the next receive belongs after the previous one has
        // completed. Before the connection is open, the handler simply waits here.
        pendingReceive_ = std::move(handler);
        pump();
    }

    void send(WebSocketMessage message, SendHandler handler) override {
        if (phase_ == Phase::closed) {
            queue_.post([handler = std::move(handler), error = failure_] {
                if (handler) handler(error);
            });
            return;
        }
        queuedBytes_ += message.data.size();
        // Queued before the limit check, so that on overflow this message's handler learns of the
        // failure along with the others.
        outgoing_.push_back({std::move(message), std::move(handler)});
        // The message being written does not count against the limit. With a limit of 1000 and 600
        // bytes in flight, 900 waiting bytes pass (1500 against 1600), but 200 more make 1700 and
        // end the connection.
        if (queuedBytes_ > options_.maxQueuedBytes + maxInFlight()) {
            fail("too much outgoing data is waiting to be written");
            return;
        }
        pump();
    }

    void cancel(std::uint16_t closeCode) override {
        if (cancelled_) return;
        cancelled_ = true;
        // Must be read before failAll, which sets the phase to closed. Only an open connection can
        // do a closing handshake.
        bool wasOpen = phase_ == Phase::open;
        failAll("cancelled");
        resolver_.cancel();
        if (wasOpen) {
            // A closing handshake, bounded in time: a peer that does not answer loses the socket.
            closeTimer_.expires_after(toDuration(std::min(options_.requestTimeoutSeconds, 2.0)));
            closeTimer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
                // closeSocket cancels this timer, and the wait then ends with an error, so only a
                // real expiry closes the socket here.
                if (!ec) self->closeSocket();
            });
            ws_.async_close(websocket::close_reason(closeCode),
                            [self = this->shared_from_this()](beast::error_code) { self->closeSocket(); });
        } else {
            closeSocket();
        }
    }

    std::uint16_t closeCode() const override { return closeCode_; }

private:
    // The phase only moves forward, and closed can follow any of the others. Completions check it
    // first, because cancel or a failure may have ended the task while they were under way.
    enum class Phase { idle, connecting, open, closed };
    struct Outgoing {
        WebSocketMessage message;
        SendHandler handler;
    };

    static websocket::stream<Stream> makeStream(SerialQueue& queue, ssl::context* tls) {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            return websocket::stream<Stream>(queue.context());
        } else {
            return websocket::stream<Stream>(queue.context(), *tls);
        }
    }

    // The message being written stays at the front of the queue until onWrite removes it.
    std::size_t maxInFlight() const { return writing_ && !outgoing_.empty() ? outgoing_.front().message.data.size() : 0; }

    void onResolve(beast::error_code ec, tcp::resolver::results_type results) {
        if (phase_ != Phase::connecting) return;
        if (ec) return fail(ec.message());
        std::vector<tcp::endpoint> endpoints;
        for (const auto& entry : results) {
            // A plain connection must really stay on this host, whatever the name resolved to.
            if (!endpoint_.secure && !entry.endpoint().address().is_loopback()) continue;
            endpoints.push_back(entry.endpoint());
        }
        if (endpoints.empty()) return fail("the relay host resolved to no usable address");
        beast::get_lowest_layer(ws_).async_connect(
            endpoints, [self = this->shared_from_this()](beast::error_code ec, const tcp::endpoint&) { self->onConnect(ec); });
    }

    void onConnect(beast::error_code ec) {
        if (phase_ != Phase::connecting) return;
        if (ec) return fail(ec.message());
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
        // A plain stream has no TLS step and joins the common path as if the handshake had
        // succeeded.
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            onTls({});
        } else {
            SSL* native = ws_.next_layer().native_handle();
            // Certificates list addresses and names separately, so an address is matched as an IP.
            // SNI is sent only for names, as the TLS standard does not allow address literals in
            // it.
            if (isIpAddress(endpoint_.host)) {
                X509_VERIFY_PARAM* param = SSL_get0_param(native);
                if (X509_VERIFY_PARAM_set1_ip_asc(param, endpoint_.host.c_str()) != 1)
                    return fail("cannot check the relay's certificate address");
            } else {
                if (SSL_set_tlsext_host_name(native, endpoint_.host.c_str()) != 1 ||
                    SSL_set1_host(native, endpoint_.host.c_str()) != 1)
                    return fail("cannot check the relay's certificate name");
            }
            // Together with the expected name or address set above, this makes the handshake fail
            // on a certificate that does not verify. Both must be in place before the handshake
            // starts.
            ws_.next_layer().set_verify_mode(ssl::verify_peer);
            ws_.next_layer().async_handshake(ssl::stream_base::client,
                                             [self = this->shared_from_this()](beast::error_code ec) { self->onTls(ec); });
        }
    }

    void onTls(beast::error_code ec) {
        if (phase_ != Phase::connecting) return;
        if (ec) return fail(ec.message());
        // From here the websocket stream keeps its own timeouts; Beast requires the deadline of
        // the TCP layer to be off, or the two would interfere.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = toDuration(options_.requestTimeoutSeconds);
        // A quiet connection is not dropped: there is no idle limit, and no pings are sent.
        timeout.idle_timeout = websocket::stream_base::none();
        timeout.keep_alive_pings = false;
        ws_.set_option(timeout);
        ws_.read_message_max(options_.maxMessageSize);
        // Each message goes out as a single frame instead of being split by the write buffer's
        // size.
        ws_.auto_fragment(false);
        // An IPv6 address needs brackets to keep its colons apart from the port: "::1" with port
        // 8080 becomes "[::1]:8080".
        std::string hostHeader = endpoint_.host.find(':') != std::string::npos ? "[" + endpoint_.host + "]" : endpoint_.host;
        hostHeader += ":" + std::to_string(endpoint_.port);
        ws_.async_handshake(hostHeader, endpoint_.target,
                            [self = this->shared_from_this()](beast::error_code ec) { self->onHandshake(ec); });
    }

    void onHandshake(beast::error_code ec) {
        if (phase_ != Phase::connecting) return;
        if (ec) return fail(ec.message());
        phase_ = Phase::open;
        pump();
    }

    // The one place that starts reads and writes. Beast allows a single read and a single write at
    // once, which the two flags ensure, so it can be called whenever something may have become
    // possible.
    void pump() {
        if (phase_ != Phase::open) return;
        if (pendingReceive_ && !reading_) startRead();
        if (!outgoing_.empty() && !writing_) startWrite();
    }

    void startRead() {
        reading_ = true;
        readBuffer_.clear();
        // One byte more than the largest allowed message, so that the limit set by
        // read_message_max applies and not the buffer's.
        dynamicRead_.emplace(readBuffer_, options_.maxMessageSize + 1);
        ws_.async_read(*dynamicRead_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        reading_ = false;
        // Taken out before anything else, so fail does not report to it a second time and the
        // handler can itself call receive for the next message.
        auto handler = std::move(pendingReceive_);
        pendingReceive_ = nullptr;
        if (ec) {
            if (ec == websocket::error::closed) closeCode_ = static_cast<std::uint16_t>(ws_.reason().code);
            std::string description = ec == websocket::error::closed
                                          ? "the relay closed the connection (code " + std::to_string(closeCode_) + ")"
                                          : ec.message();
            if (phase_ != Phase::closed) fail(description);
            // An earlier reason wins: after a cancel the handler gets "cancelled" and not the
            // socket error that the closing caused.
            if (handler) handler(std::nullopt, failure_.value_or(description));
            return;
        }
        WebSocketMessage message;
        message.kind = ws_.got_text() ? WebSocketMessage::Kind::text : WebSocketMessage::Kind::binary;
        readBuffer_.resize(dynamicRead_->size());  // prepared but uncommitted bytes are not the message's
        dynamicRead_.reset();
        message.data = std::move(readBuffer_);
        // Gives the next read a fresh vector, as the storage has gone to the message.
        readBuffer_ = {};
        if (handler) handler(std::move(message), std::nullopt);
    }

    void startWrite() {
        writing_ = true;
        // The write refers to the message's bytes in place. Adding to the end of a deque leaves
        // this element where it is, so send may queue more meanwhile.
        auto& front = outgoing_.front();
        ws_.text(front.message.kind == WebSocketMessage::Kind::text);
        ws_.async_write(asio::buffer(front.message.data),
                        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onWrite(ec); });
    }

    void onWrite(beast::error_code ec) {
        writing_ = false;
        if (outgoing_.empty()) return;  // failed meanwhile; its handler already ran
        Outgoing done = std::move(outgoing_.front());
        outgoing_.pop_front();
        queuedBytes_ -= done.message.data.size();
        if (ec) {
            std::string description = ec.message();
            // fail only posts the errors of the waiting sends, so this message's handler, called
            // directly below, still runs before them.
            if (phase_ != Phase::closed) fail(description);
            if (done.handler) done.handler(description);
            return;
        }
        if (done.handler) done.handler(std::nullopt);
        // Starts the next waiting message; after a cancel the phase is closed and nothing more is
        // written.
        pump();
    }

    void fail(const std::string& description) {
        // The phase is closed before the socket, so completions set off by the closing find the
        // task ended. No closing handshake is tried.
        failAll(description);
        closeSocket();
    }

    // Ends the task: the outstanding receive (unless a read is under way, whose completion reports it)
    // and every send not being written learn the error on the queue, in order.
    void failAll(const std::string& description) {
        // The first failure decides failure_; later ones change nothing and notify nobody.
        if (phase_ == Phase::closed) return;
        phase_ = Phase::closed;
        failure_ = description;
        if (pendingReceive_ && !reading_) {
            queue_.post([handler = std::move(pendingReceive_), description] { handler(std::nullopt, description); });
            pendingReceive_ = nullptr;
        }
        std::deque<Outgoing> waiting;
        if (writing_ && !outgoing_.empty()) {
            // Moving the message hands over its heap storage without moving the bytes, so the
            // write under way keeps a valid view. After the swap, outgoing_ holds just this entry
            // and waiting the rest.
            waiting.push_back(std::move(outgoing_.front()));
            outgoing_.pop_front();
            std::swap(waiting, outgoing_);  // the one being written stays for onWrite
        } else {
            std::swap(waiting, outgoing_);
            queuedBytes_ = 0;
        }
        for (auto& entry : waiting) {
            // With 100 bytes in flight and 40 and 60 waiting, the count falls from 200 to 160 to
            // 100, which onWrite then subtracts. When nothing is being written it is already 0,
            // and the min keeps the unsigned value from wrapping.
            queuedBytes_ -= std::min(queuedBytes_, entry.message.data.size());
            if (entry.handler) queue_.post([handler = std::move(entry.handler), description] { handler(description); });
        }
    }

    void closeSocket() {
        beast::error_code ignored;
        closeTimer_.cancel();
        // Outstanding operations end with an error, which releases the shared pointers they hold.
        // Closing again is harmless, so the close timer and the handshake completion may both come
        // here.
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    // Held by reference, so the queue must outlive the task.
    SerialQueue& queue_;
    WebSocketEndpoint endpoint_;
    WebSocketOptions options_;
    // Declared before ws_ because members are initialised in this order and a TLS stream is built
    // from the context. Null for a plain connection.
    std::shared_ptr<ssl::context> tls_;
    tcp::resolver resolver_;
    websocket::stream<Stream> ws_;
    asio::steady_timer closeTimer_;
    Phase phase_ = Phase::idle;
    bool cancelled_ = false;
    bool reading_ = false;
    bool writing_ = false;
    ReceiveHandler pendingReceive_;
    std::vector<std::uint8_t> readBuffer_;
    std::optional<asio::dynamic_vector_buffer<std::uint8_t, std::allocator<std::uint8_t>>> dynamicRead_;
    std::deque<Outgoing> outgoing_;
    std::size_t queuedBytes_ = 0;
    // Stays 0 unless a read ends because the peer closed the WebSocket.
    std::uint16_t closeCode_ = 0;
    std::optional<std::string> failure_;
};

}  // namespace

bool isLoopbackHostName(std::string_view host) {
    std::string name(host);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "localhost" || name == "127.0.0.1" || name == "::1" || name == "[::1]";
}

std::shared_ptr<WebSocketTask> BeastWebSocketClient::makeTask(const WebSocketEndpoint& endpoint,
                                                              const WebSocketOptions& options, SerialQueue& queue) {
    if (!endpoint.secure) return std::make_shared<BeastTask<beast::tcp_stream>>(endpoint, options, queue, nullptr);
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    tls->set_default_verify_paths();
    // The extra file adds to the system's certificate authorities and does not replace them. If it
    // cannot be loaded, the connection goes on with the system's alone.
    if (options.extraCaFile) {
        beast::error_code ignored;
        tls->load_verify_file(*options.extraCaFile, ignored);
    }
    return std::make_shared<BeastTask<beast::ssl_stream<beast::tcp_stream>>>(endpoint, options, queue, std::move(tls));
}

}  // namespace kestrune
