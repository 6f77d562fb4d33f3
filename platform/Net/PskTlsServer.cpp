/*
 * Listens on a TCP port and turns accepted sockets into TLS connections authenticated by a
 * pre-shared key. Creating the listener builds an SSL_CTX from the options and binds the port,
 * throwing PlatformError on failure. start() then begins a chain of accepts, each giving its
 * socket a connection with a timed handshake. Connections wait in a pending set, and one whose
 * handshake succeeds goes to the new-connection handler, which must be set by then. The listener's
 * state has no lock, so its calls belong on the queue that runs its io_context.
 */
#include "platform/Net/PskTlsServer.h"

#include "platform/Runtime/SerialQueue.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <set>

namespace kestrune {

namespace {

const char* errorDomain = "Kestrune.TLS";

// Empties the error queue so that a later failure does not report an old cause, and returns the
// text of the last entry.
std::string lastOpenSslError() {
    unsigned long code = ERR_get_error();
    unsigned long last = code;
    while (code != 0) {
        last = code;
        code = ERR_get_error();
    }
    if (last == 0) return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(last, text, sizeof text);
    return text;
}

// The key and identity a context accepts; owned by the context and wiped with it.
struct PskSecret {
    SecretBytes key;
    std::string identity;
};

// The slot is registered once, on first use. Its free callback deletes the secret together with
// the context, so nothing else may delete a secret once it is attached.
int secretIndex() {
    static int index = SSL_CTX_get_ex_new_index(
        0, nullptr, nullptr, nullptr,
        [](void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<PskSecret*>(pointer); });
    return index;
}

// Runs during the handshake with the identity the client sent. Returning 0 means there is no key
// for it, and the handshake fails. A key too long for OpenSSL's buffer is refused, not cut short.
unsigned int pskServerCallback(SSL* ssl, const char* identity, unsigned char* psk, unsigned int maxLength) {
    auto* secret = static_cast<PskSecret*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), secretIndex()));
    if (!secret || !identity || secret->identity != identity) return 0;
    if (secret->key.size() > maxLength) return 0;
    std::memcpy(psk, secret->key.bytes().data(), secret->key.size());
    return static_cast<unsigned int>(secret->key.size());
}

int alpnSelectCallback(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                       unsigned int inLength, void* argument) {
    const auto* offered = static_cast<const std::vector<unsigned char>*>(argument);
    unsigned char* selected = nullptr;
    unsigned char selectedLength = 0;
    // The server's list comes first, so its order decides: if it holds a then b and the client
    // offers b then a, the result is a.
    if (SSL_select_next_proto(&selected, &selectedLength, offered->data(), static_cast<unsigned int>(offered->size()),
                              in, inLength) == OPENSSL_NPN_NEGOTIATED) {
        *out = selected;
        *outLength = selectedLength;
        return SSL_TLSEXT_ERR_OK;
    }
    // The protocol list is offered, never required.
    return SSL_TLSEXT_ERR_NOACK;
}

struct ContextDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ContextPtr = std::unique_ptr<SSL_CTX, ContextDeleter>;

ContextPtr makeContext(const TlsOptions& options, std::vector<unsigned char>& alpnWire) {
    if (options.psk.empty()) throw PlatformError(errorDomain, 1, "no pre-shared key");
    if (options.suites.empty()) throw PlatformError(errorDomain, 2, "no cipher suites");
    std::string cipherList;
    // One unknown number rejects the whole configuration instead of being skipped. The names are
    // joined in the given order, so 0xCCAC and 0x00A8 give
    // "ECDHE-PSK-CHACHA20-POLY1305:PSK-AES128-GCM-SHA256".
    for (std::uint16_t suite : options.suites) {
        const char* name = opensslSuiteName(suite);
        if (!name) throw PlatformError(errorDomain, 2, "unsupported cipher suite");
        if (!cipherList.empty()) cipherList += ':';
        cipherList += name;
    }
    ContextPtr context(SSL_CTX_new(TLS_server_method()));
    if (!context) throw PlatformError(errorDomain, 3, lastOpenSslError());
    SSL_CTX* ctx = context.get();
    if (!SSL_CTX_set_min_proto_version(ctx, options.minProtocolVersion) ||
        !SSL_CTX_set_max_proto_version(ctx, options.maxProtocolVersion)) {
        throw PlatformError(errorDomain, 4, "unsupported protocol version");
    }
    if (!SSL_CTX_set_cipher_list(ctx, cipherList.c_str())) throw PlatformError(errorDomain, 2, lastOpenSslError());
    // No TLS 1.3 suites: the version range excludes it anyway.
    SSL_CTX_set_ciphersuites(ctx, "");
    // With server preference on, the order of options.suites is the order of priority, whatever
    // the client prefers.
    std::uint64_t flags = SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION;
    if (!options.tickets) flags |= SSL_OP_NO_TICKET;
    SSL_CTX_set_options(ctx, flags);
    // Tickets and the session cache are separate ways to resume a session, hence a switch for
    // each.
    if (!options.resumption) SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384");

    // The context owns the secret only once SSL_CTX_set_ex_data() succeeds; until then a failure
    // has to delete it here.
    auto* secret = new PskSecret{options.psk, options.pskIdentity};
    if (!SSL_CTX_set_ex_data(ctx, secretIndex(), secret)) {
        delete secret;
        throw PlatformError(errorDomain, 3, lastOpenSslError());
    }
    SSL_CTX_set_psk_server_callback(ctx, pskServerCallback);

    alpnWire.clear();
    for (const auto& protocol : options.alpn) {
        // Each name is stored as a length byte and its characters, so "abc" becomes 3, a, b, c. An
        // empty name, or one whose length does not fit the byte, is left out.
        if (protocol.empty() || protocol.size() > 255) continue;
        alpnWire.push_back(static_cast<unsigned char>(protocol.size()));
        alpnWire.insert(alpnWire.end(), protocol.begin(), protocol.end());
    }
    // OpenSSL keeps the address of alpnWire and makes no copy, so the vector must stay in place
    // and unchanged for as long as a handshake can use this context.
    if (!alpnWire.empty()) SSL_CTX_set_alpn_select_cb(ctx, alpnSelectCallback, &alpnWire);
    return context;
}

// Errors are ignored, since a connection can work without these settings. A keep-alive value of
// zero or less leaves the system's own in force.
void applyTcpOptions(boost::asio::ip::tcp::socket& socket, const TcpOptions& options) {
    boost::system::error_code ec;
    socket.set_option(boost::asio::ip::tcp::no_delay(options.noDelay), ec);
    int fd = socket.native_handle();
    if (options.keepAliveIdleSeconds > 0)
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &options.keepAliveIdleSeconds, sizeof(int));
    if (options.keepAliveIntervalSeconds > 0)
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &options.keepAliveIntervalSeconds, sizeof(int));
    if (options.keepAliveCount > 0)
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &options.keepAliveCount, sizeof(int));
}

// A pending accept holds a shared pointer to the listener, so letting go of the last outside
// pointer does not stop it; cancel() does.
class PskTlsListener final : public TlsListener, public std::enable_shared_from_this<PskTlsListener> {
public:
    PskTlsListener(boost::asio::io_context& io, std::uint16_t port, const ListenerParameters& parameters,
                   ServerLimits limits)
        : io_(io), acceptor_(io), tcp_(parameters.tcp), limits_(limits) {
        // Built before the socket is opened, so that bad options throw without taking the port.
        context_ = makeContext(parameters.tls, alpnWire_);
        using boost::asio::ip::tcp;
        boost::system::error_code ec;
        // An IPv6 socket with v6_only off also takes IPv4 clients, so one acceptor serves both.
        // Each step runs only if the one before it succeeded, which leaves the first failure in
        // ec.
        tcp::endpoint endpoint(boost::asio::ip::address_v6::any(), port);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(boost::asio::ip::v6_only(false), ec);
        if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(boost::asio::socket_base::max_listen_connections, ec);
        if (ec) throw PlatformError("POSIX", ec.value(), ec.message());
        // Read back from the socket because port 0 lets the system choose one.
        port_ = acceptor_.local_endpoint(ec).port();
    }

    void setNewConnectionHandler(ConnectionHandler handler) override { onConnection_ = std::move(handler); }
    void setStateHandler(StateHandler handler) override { onState_ = std::move(handler); }
    std::uint16_t port() const override { return port_; }

    void start() override {
        if (started_ || cancelled_) return;
        started_ = true;
        report({ListenerState::Kind::ready, {}});
        accept();
    }

    void cancel() override {
        if (cancelled_) return;
        cancelled_ = true;
        boost::system::error_code ec;
        acceptor_.close(ec);
        // The set is emptied before the walk, so nothing can change it during the loop.
        // Connections already handed to the handler are no longer in it and live on.
        auto pending = std::move(pending_);
        pending_.clear();
        for (const auto& connection : pending) connection->abort();
        report({ListenerState::Kind::cancelled, {}});
    }

private:
    void report(ListenerState state) {
        auto self = shared_from_this();
        boost::asio::post(io_, [self, state = std::move(state)] {
            if (self->onState_) self->onState_(state);
        });
    }

    void accept() {
        auto self = shared_from_this();
        acceptor_.async_accept([self](const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket) {
            if (self->cancelled_) return;
            if (ec) {
                if (ec == boost::asio::error::operation_aborted) return;
                // Running out of descriptors and similar are passing conditions: keep accepting.
                if (ec == boost::asio::error::no_descriptors || ec == boost::asio::error::no_buffer_space ||
                    ec == boost::asio::error::connection_aborted) {
                    self->accept();
                    return;
                }
                // Makes failed the final state: a later cancel() reports nothing more, and
                // handshakes still running end in abort().
                self->cancelled_ = true;
                self->report({ListenerState::Kind::failed, ec.message()});
                return;
            }
            self->handshake(std::move(socket));
            // handshake() only starts the work, so a slow client does not hold up the next accept.
            self->accept();
        });
    }

    void handshake(boost::asio::ip::tcp::socket socket) {
        // Bounds the memory and descriptors held by clients that connect but never finish: with a
        // limit of 2 and two pending, a third is closed at once.
        if (pending_.size() >= limits_.maxPendingHandshakes) {
            boost::system::error_code ignored;
            socket.close(ignored);
            return;
        }
        applyTcpOptions(socket, tcp_);
        SSL* ssl = SSL_new(context_.get());
        if (!ssl) {
            boost::system::error_code ignored;
            socket.close(ignored);
            return;
        }
        auto connection = std::make_shared<PskTlsConnection>(io_, std::move(socket), ssl, limits_.connection);
        // Inserted before handshake() is called, because the callback that erases it could run
        // within that call.
        pending_.insert(connection);
        std::weak_ptr<PskTlsListener> weak = shared_from_this();
        // The connection stores this callback, so a strong reference to itself would form a cycle
        // and keep it alive.
        std::weak_ptr<PskTlsConnection> weakConnection = connection;
        connection->handshake(limits_.handshakeSeconds, [weak, weakConnection](std::optional<std::string> error) {
            auto connection = weakConnection.lock();
            if (!connection) return;
            auto self = weak.lock();
            if (self) self->pending_.erase(connection);
            // A finished handshake is also aborted when the listener is gone or cancelled or has
            // no handler, since nobody would own the connection.
            if (error || !self || self->cancelled_ || !self->onConnection_) {
                connection->abort();
                return;
            }
            self->onConnection_(connection);
        });
    }

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    TcpOptions tcp_;
    ServerLimits limits_;
    std::vector<unsigned char> alpnWire_;
    ContextPtr context_;
    std::uint16_t port_ = 0;
    bool started_ = false;
    bool cancelled_ = false;
    std::set<std::shared_ptr<PskTlsConnection>> pending_;
    ConnectionHandler onConnection_;
    StateHandler onState_;
};

}  // namespace

std::string ListenerState::describe() const {
    switch (kind) {
        case Kind::setup: return "setup";
        case Kind::waiting: return "waiting(" + error + ")";
        case Kind::ready: return "ready";
        case Kind::failed: return "failed(" + error + ")";
        case Kind::cancelled: return "cancelled";
    }
    return "unknown";
}

// The nullptr for other numbers is what makes makeContext() refuse them, so a new suite has to be
// added here first.
const char* opensslSuiteName(std::uint16_t suite) {
    switch (suite) {
        case 0xCCAC: return "ECDHE-PSK-CHACHA20-POLY1305";
        case 0x00A8: return "PSK-AES128-GCM-SHA256";
        case 0x00AA: return "DHE-PSK-AES128-GCM-SHA256";
        default: return nullptr;
    }
}

// The port is bound during this call, so a port in use throws here and not in start(). The
// listener keeps a reference to the queue's io_context, which must outlive it.
std::shared_ptr<TlsListener> PskTlsServerFactory::makeListener(std::uint16_t port, const ListenerParameters& parameters,
                                                               SerialQueue& queue) {
    return std::make_shared<PskTlsListener>(queue.context(), port, parameters, limits_);
}

}  // namespace kestrune
