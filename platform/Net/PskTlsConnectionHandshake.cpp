// PskTlsConnection: the server handshake and its time limit.
#include "platform/Net/PskTlsConnection.h"

#include <openssl/err.h>

namespace kestrune {

// The time limit and the handshake race: whichever ends first clears handshaking_, and the other
// then finds nothing to do.
void PskTlsConnection::handshake(double timeLimitSeconds, HandshakeDone done) {
    handshakeDone_ = std::move(done);
    handshaking_ = true;
    SSL_set_accept_state(ssl_);
    handshakeTimer_.expires_after(duration(timeLimitSeconds));
    std::weak_ptr<PskTlsConnection> weak = shared_from_this();
    handshakeTimer_.async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!self || ec || !self->handshaking_) return;
        self->finishHandshake("handshake timed out");
    });
    continueHandshake();
}

// Advances as far as the received bytes allow. When OpenSSL wants more, its output is sent and a
// socket read started, and onSocketRead() calls back here.
void PskTlsConnection::continueHandshake() {
    ERR_clear_error();
    int r = SSL_do_handshake(ssl_);
    if (r == 1) {
        flushOutput();
        finishHandshake(std::nullopt);
        return;
    }
    int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ) {
        flushOutput();
        // Tested only once OpenSSL wants more, so bytes that arrived before the end are still
        // used.
        if (socketEnded_) {
            finishHandshake("connection closed during handshake");
        } else if (readError_) {
            finishHandshake(*readError_);
        } else {
            readSocket();
        }
        return;
    }
    std::string error = sslErrorText(e);
    flushOutput();  // the alert, if any
    finishHandshake(error);
}

void PskTlsConnection::finishHandshake(std::optional<std::string> error) {
    if (!handshaking_) return;
    handshaking_ = false;
    handshakeTimer_.cancel();
    if (!error) ready_ = true;
    // Moved out before the call, because the callback may call abort(), which clears the member.
    auto done = std::move(handshakeDone_);
    handshakeDone_ = nullptr;
    if (done) done(std::move(error));
}

}  // namespace kestrune
