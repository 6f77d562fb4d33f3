// PskTlsConnection: ciphertext from the socket into OpenSSL, plaintext out to the one receive.
#include "platform/Net/PskTlsConnection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <openssl/err.h>

#include <algorithm>

namespace kestrune {

// The read fills bio_'s own buffer, so only one may be under way, and none starts once the stream
// has ended or failed.
void PskTlsConnection::readSocket() {
    if (socketReading_ || closed_ || socketEnded_ || readError_) return;
    socketReading_ = true;
    auto self = shared_from_this();
    // Straight into the room after the ciphertext OpenSSL has yet to read: no copy on the way.
    const auto room = bio_.inputSpace(socketReadSize);
    socket_.async_read_some(boost::asio::buffer(room.data(), room.size()),
                            [self](const boost::system::error_code& ec, std::size_t n) { self->onSocketRead(ec, n); });
}

void PskTlsConnection::onSocketRead(const boost::system::error_code& ec, std::size_t n) {
    socketReading_ = false;
    if (closed_) return;
    if (ec == boost::asio::error::eof) {
        socketEnded_ = true;
    } else if (ec) {
        readError_ = ec.message();
    } else {
        bio_.commitInput(n);
    }
    if (handshaking_) {
        continueHandshake();
        return;
    }
    tryReceive();
}

void PskTlsConnection::receive(std::size_t minLength, std::size_t maxLength, ReceiveHandler handler) {
    auto self = shared_from_this();
    boost::asio::dispatch(io_, [self, minLength, maxLength, handler = std::move(handler)]() mutable {
        if (self->closed_ || self->cancelRequested_) return;
        self->receiveHandler_ = std::move(handler);
        // At least one byte of room is kept: minimum 0 and maximum 0 give 1, while minimum 10 and
        // maximum 4 give 10.
        self->receiveMax_ = std::max<std::size_t>({maxLength, minLength, 1});
        if (self->plain_.size() < self->receiveMax_) self->plain_.resize(self->receiveMax_);
        // Posting keeps the handler from running inside receive(), so a handler that asks for more
        // does not recurse.
        if (!self->receivePosted_) {
            self->receivePosted_ = true;
            boost::asio::post(self->io_, [self] { self->tryReceive(); });
        }
    });
}

void PskTlsConnection::tryReceive() {
    receivePosted_ = false;
    if (!receiveHandler_ || closed_ || cancelRequested_ || handshaking_ || !ready_) return;
    std::size_t got = 0;
    bool ended = false;
    std::optional<std::string> error;
    // One call returns at most one record, so the loop gathers several. With a maximum of 40000
    // and three full records waiting, it reads 16384, 16384 and 7232 bytes.
    while (got < receiveMax_) {
        std::size_t n = 0;
        ERR_clear_error();
        int r = SSL_read_ex(ssl_, plain_.data() + got, receiveMax_ - got, &n);
        if (r == 1) {
            got += n;
            continue;
        }
        int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_READ) {
            // A bare TCP end is an error, because without close_notify a cut-off stream looks like
            // a complete one.
            if (socketEnded_) {
                ended = true;
                error = "connection closed without TLS close_notify";
            } else if (readError_) {
                error = readError_;
            }
            break;
        }
        if (e == SSL_ERROR_ZERO_RETURN) {
            ended = true;
            break;
        }
        error = sslErrorText(e);
        break;
    }
    // Reading can itself produce output, such as an alert.
    if (!bio_.output().empty()) flushOutput();
    if (got == 0 && !ended && !error) {
        readSocket();
        return;
    }
    // The handler is moved out first because it may install the next one through receive(). Its
    // span points into plain_, which that call may resize, so the bytes must be used or copied
    // before asking for more. Plaintext read ahead of an error arrives together with it.
    auto handler = std::move(receiveHandler_);
    receiveHandler_ = nullptr;
    handler(std::span<const std::uint8_t>(plain_.data(), got), ended, std::move(error));
}

}  // namespace kestrune
