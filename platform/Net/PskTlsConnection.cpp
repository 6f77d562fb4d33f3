/*
 * Holds what the handshake, reading, writing and closing of one TLS connection share: its setup,
 * state reports, deferred completions and error texts. State reports and completions are posted to
 * the io_context instead of being called in place, so an owner's callback cannot re-enter a method
 * halfway through its work. The owner sets a state handler and calls start(), which reports
 * preparing, then ready if the handshake has succeeded, and sets queued messages moving.
 */
#include "platform/Net/PskTlsConnection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <openssl/err.h>

#include <algorithm>

namespace kestrune {

// The connection's operations live beside this file, one each: PskTlsConnectionHandshake.cpp,
// PskTlsConnectionRead.cpp, PskTlsConnectionWrite.cpp and PskTlsConnectionClose.cpp.

std::string ConnectionState::describe() const {
    switch (kind) {
        case Kind::setup: return "setup";
        case Kind::waiting: return "waiting(" + error + ")";
        case Kind::preparing: return "preparing";
        case Kind::ready: return "ready";
        case Kind::failed: return "failed(" + error + ")";
        case Kind::cancelled: return "cancelled";
    }
    return "unknown";
}

PskTlsConnection::PskTlsConnection(boost::asio::io_context& io, boost::asio::ip::tcp::socket socket, SSL* ssl,
                                   ConnectionLimits limits, std::shared_ptr<ByteSink> sink)
    : io_(io),
      socket_(std::move(socket)),
      sink_(std::move(sink)),
      ssl_(ssl),
      limits_(limits),
      handshakeTimer_(io),
      stallTimer_(io),
      lingerTimer_(io),
      writes_(limits) {
    boost::system::error_code ec;
    // Read once here, so that remoteEndpoint() still answers after the socket closes; the text
    // stays empty if the lookup fails.
    auto endpoint = socket_.remote_endpoint(ec);
    if (!ec) remote_ = endpoint.address().to_string() + " port " + std::to_string(endpoint.port());
    bio_.attach(ssl_);
    stage_.resize(recordPlaintext);
}

PskTlsConnection::~PskTlsConnection() {
    if (ssl_) SSL_free(ssl_);
}

std::chrono::steady_clock::duration PskTlsConnection::duration(double seconds) {
    // The negated test turns NaN into zero as well as negative values, before the conversion to
    // clock ticks.
    if (!(seconds > 0)) seconds = 0;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

void PskTlsConnection::setStateHandler(StateHandler handler) { stateHandler_ = std::move(handler); }

void PskTlsConnection::start() {
    auto self = shared_from_this();
    boost::asio::dispatch(io_, [self] {
        if (self->startedReporting_) return;
        self->startedReporting_ = true;
        // After an early cancel, preparing must not follow the cancelled report.
        if (self->cancelRequested_) return;
        self->report({ConnectionState::Kind::preparing, {}});
        if (self->ready_ && !self->closed_) self->report({ConnectionState::Kind::ready, {}});
        self->pump();
    });
}

std::optional<TlsMetadata> PskTlsConnection::tlsMetadata() const {
    if (!ready_) return std::nullopt;
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
    if (!cipher) return std::nullopt;
    TlsMetadata metadata;
    metadata.protocolVersion = static_cast<std::uint16_t>(SSL_version(ssl_));
    metadata.cipherSuite = static_cast<std::uint16_t>(SSL_CIPHER_get_protocol_id(cipher) & 0xFFFF);
    return metadata;
}

std::string PskTlsConnection::remoteEndpoint() const { return remote_; }

// The handler is looked up when the posted task runs, so one set shortly after the report still
// receives it.
void PskTlsConnection::report(ConnectionState state) {
    auto self = shared_from_this();
    boost::asio::post(io_, [self, state = std::move(state)] {
        if (self->stateHandler_) self->stateHandler_(state);
    });
}

// The posted task holds the completions but not the connection, so they run even if the connection
// is destroyed first.
void PskTlsConnection::completeLater(std::vector<Completion> completions) {
    completions.erase(std::remove_if(completions.begin(), completions.end(), [](const Completion& c) { return !c; }),
                      completions.end());
    if (completions.empty()) return;
    boost::asio::post(io_, [completions = std::move(completions)] {
        for (const auto& completion : completions) completion();
    });
}

// Empties the thread's OpenSSL error queue and uses the last entry, so that no old error is left
// to mislead a later SSL_get_error().
std::string PskTlsConnection::sslErrorText(int sslError) const {
    unsigned long code = ERR_get_error();
    unsigned long last = code;
    while (code != 0) {
        last = code;
        code = ERR_get_error();
    }
    if (last != 0) {
        const char* reason = ERR_reason_error_string(last);
        return reason ? std::string(reason) : "TLS error " + std::to_string(last);
    }
    if (sslError == SSL_ERROR_SYSCALL) return "connection closed by peer";
    return "TLS error " + std::to_string(sslError);
}

}  // namespace kestrune
