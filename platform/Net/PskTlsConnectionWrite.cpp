// PskTlsConnection: queued messages encrypted in batches and written to the socket, with the stall
// timer that notices a peer that stopped reading.
#include "platform/Net/PskTlsConnection.h"

#include <boost/asio/post.hpp>

#include <openssl/err.h>

#include <algorithm>
#include <cstring>

namespace kestrune {

void PskTlsConnection::send(OutgoingMessage message, WriteClass writeClass, Completion completion) {
    auto admission = writes_.push(std::move(message), writeClass, std::move(completion));
    completeLater(std::move(admission.dropped));
    auto self = shared_from_this();
    if (admission.overflow) boost::asio::post(io_, [self] { self->fail("peer stopped reading"); });
    if (admission.wake) boost::asio::post(io_, [self] { self->pump(); });
}

void PskTlsConnection::pump() {
    writes_.woken();
    // One batch may be encrypted while the previous one is still being written. Large messages are
    // encrypted and written in slices, so that the ciphertext is still in cache when the socket takes it.
    auto& out = bio_.output();
    if (!ready_ || closed_ || (socketWriting_ && !out.empty())) return;
    std::size_t budget = 0;
    while (budget < batchBytes) {
        auto slice = writes_.next(batchBytes - budget);
        if (!slice.message) break;
        if (!encrypt(*slice.message, slice.offset, slice.length)) {
            fail("TLS write failed");
            return;
        }
        writes_.encrypted(slice);
        budget += slice.length;
    }
    if (budget == 0 && !writes_.hasEncrypted()) {
        maybeFinishCancel();
        return;
    }
    if (out.empty()) {
        // Only empty messages: nothing to write, done at once.
        completeLater(writes_.takeEncrypted());
        pump();
        return;
    }
    flushOutput();
}

bool PskTlsConnection::sslWrite(const std::uint8_t* data, std::size_t length) {
    if (length == 0) return true;
    std::size_t written = 0;
    ERR_clear_error();
    int r = SSL_write_ex(ssl_, data, length, &written);
    return r == 1 && written == length;
}

bool PskTlsConnection::encrypt(const OutgoingMessage& message, std::size_t offset, std::size_t length) {
    auto head = message.head();
    auto body = message.body();
    if (offset < head.size()) {
        // The rest of the head shares its record with the start of the body.
        const std::size_t headPart = std::min(head.size() - offset, length);
        const std::size_t bodyPart = std::min(length - headPart, recordPlaintext - headPart);
        std::memcpy(stage_.data(), head.data() + offset, headPart);
        if (bodyPart > 0) std::memcpy(stage_.data() + headPart, body.data(), bodyPart);
        if (!sslWrite(stage_.data(), headPart + bodyPart)) return false;
        offset += headPart + bodyPart;
        length -= headPart + bodyPart;
    }
    // The body is encrypted straight from the caller's buffer.
    return sslWrite(body.data() + (offset - head.size()), length);
}

void PskTlsConnection::flushOutput() {
    auto& out = bio_.output();
    if (socketWriting_ || out.empty() || closed_) return;
    std::swap(out, writing_);
    out.clear();
    writes_.writing();
    writtenOffset_ = 0;
    socketWriting_ = true;
    armStallTimer();
    writeSome();
}

void PskTlsConnection::writeSome() {
    auto self = shared_from_this();
    auto done = [self](const boost::system::error_code& ec, std::size_t n) { self->onWritten(ec, n); };
    std::span<const std::uint8_t> rest(writing_.data() + writtenOffset_, writing_.size() - writtenOffset_);
    if (sink_) {
        sink_->writeSome(rest, std::move(done));
    } else {
        socket_.async_write_some(boost::asio::buffer(rest.data(), rest.size()), std::move(done));
    }
}

void PskTlsConnection::onWritten(const boost::system::error_code& ec, std::size_t n) {
    if (closed_) return;
    if (ec) {
        fail(ec.message());
        return;
    }
    writtenOffset_ += n;
    if (writtenOffset_ < writing_.size()) {
        armStallTimer();
        writeSome();
        return;
    }
    socketWriting_ = false;
    stallTimer_.cancel();
    writing_.clear();
    completeLater(writes_.written());
    if (!bio_.output().empty()) flushOutput();
    if (handshaking_) return;
    pump();
}

void PskTlsConnection::armStallTimer() {
    stallTimer_.expires_after(duration(limits_.writeStallSeconds));
    std::weak_ptr<PskTlsConnection> weak = shared_from_this();
    stallTimer_.async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!self || ec || self->closed_ || !self->socketWriting_) return;
        self->fail("peer stopped reading");
    });
}

}  // namespace kestrune
