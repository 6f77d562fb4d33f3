// PskTlsConnection: how it ends. cancel() lets queued control messages out for a short linger, then
// sends close_notify; abort() and failures close at once. Every pending completion runs either way.
#include "platform/Net/PskTlsConnection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <openssl/err.h>

namespace kestrune {

// Dropping handshakeDone_ means its callback never runs for an aborted handshake. Setting closed_
// first makes read, write and timer handlers that are still queued return without acting.
void PskTlsConnection::abort() {
    if (closed_) return;
    closed_ = true;
    handshaking_ = false;
    handshakeDone_ = nullptr;
    sendLeftoverNow();
    closeSocket();
    completeLater(writes_.abandon());
}

void PskTlsConnection::cancel() {
    auto self = shared_from_this();
    boost::asio::dispatch(io_, [self] { self->cancelOnQueue(); });
}

void PskTlsConnection::cancelOnQueue() {
    if (cancelRequested_) return;
    cancelRequested_ = true;
    receiveHandler_ = nullptr;
    // The callback run here may call abort(), which is why closed_ is tested only afterwards.
    if (handshaking_) finishHandshake("cancelled");
    if (closed_) {
        if (!cancelReported_) {
            cancelReported_ = true;
            report({ConnectionState::Kind::cancelled, {}});
        }
        return;
    }
    completeLater(writes_.stop());
    if (!ready_) {
        finishCancel();
        return;
    }
    lingerTimer_.expires_after(duration(limits_.cancelLingerSeconds));
    // A weak reference, so that a waiting timer does not keep the connection alive.
    std::weak_ptr<PskTlsConnection> weak = shared_from_this();
    lingerTimer_.async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!self || ec) return;
        self->finishCancel();
    });
    // With nothing left to send, the connection ends here at once. Otherwise onWritten() returns
    // to pump() until the queue is empty or the linger timer fires.
    pump();
    maybeFinishCancel();
}

void PskTlsConnection::maybeFinishCancel() {
    if (!cancelRequested_ || closed_ || socketWriting_ || !writes_.nothingToEncrypt()) return;
    finishCancel();
}

void PskTlsConnection::finishCancel() {
    if (closed_) return;
    closed_ = true;
    // While a batch is only partly written, a close_notify would land in the middle of it, so it
    // is left out.
    if (ready_ && !socketWriting_) {
        ERR_clear_error();
        SSL_shutdown(ssl_);  // queues close_notify in the output
        sendLeftoverNow();
    }
    closeSocket();
    completeLater(writes_.abandon());
    cancelReported_ = true;
    report({ConnectionState::Kind::cancelled, {}});
}

// Makes one non-blocking attempt and drops what the socket does not take, so closing never waits
// for the peer. It is skipped during a socket write, whose bytes must go first.
void PskTlsConnection::sendLeftoverNow() {
    auto& out = bio_.output();
    if (out.empty() || socketWriting_) return;
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
    if (!ec) socket_.send(boost::asio::buffer(out), 0, ec);
    out.clear();
}

void PskTlsConnection::fail(const std::string& error) {
    if (closed_) return;
    closed_ = true;
    // closed_ is already set, so an abort() from the handshake callback returns at once and the
    // cleanup stays here.
    if (handshaking_) finishHandshake(error);
    closeSocket();
    completeLater(writes_.abandon());
    // The state first: the owner learns why before the pending receive ends with the same error.
    report({ConnectionState::Kind::failed, error});
    if (receiveHandler_) {
        auto handler = std::move(receiveHandler_);
        receiveHandler_ = nullptr;
        boost::asio::post(io_, [handler = std::move(handler), error] { handler({}, false, error); });
    }
}

// Errors are ignored because the peer may be gone already. Cancelled timers complete with an
// error, which their handlers take as a sign to do nothing.
void PskTlsConnection::closeSocket() {
    boost::system::error_code ec;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    handshakeTimer_.cancel();
    stallTimer_.cancel();
    lingerTimer_.cancel();
}

}  // namespace kestrune
