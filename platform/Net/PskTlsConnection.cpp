#include "platform/Net/PskTlsConnection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <openssl/err.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kestrune {

namespace {

constexpr std::size_t recordPlaintext = 16384;
constexpr std::size_t socketReadSize = 256 * 1024;
// Messages encrypted for one socket write.
constexpr std::size_t batchBytes = 256 * 1024;

std::chrono::steady_clock::duration seconds(double value) {
    if (!(value > 0)) value = 0;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(value));
}

}  // namespace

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

BIO_METHOD* PskTlsConnection::bioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrune-memory");
        BIO_meth_set_write(m, &PskTlsConnection::bioWrite);
        BIO_meth_set_read(m, &PskTlsConnection::bioRead);
        BIO_meth_set_ctrl(m, &PskTlsConnection::bioCtrl);
        BIO_meth_set_create(m, [](BIO* bio) {
            BIO_set_init(bio, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

int PskTlsConnection::bioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    auto* self = static_cast<PskTlsConnection*>(BIO_get_data(bio));
    if (!self || length < 0) return -1;
    self->out_.insert(self->out_.end(), reinterpret_cast<const std::uint8_t*>(data),
                      reinterpret_cast<const std::uint8_t*>(data) + length);
    return length;
}

int PskTlsConnection::bioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    auto* self = static_cast<PskTlsConnection*>(BIO_get_data(bio));
    if (!self || length <= 0) return 0;
    std::size_t available = self->in_.size() - self->inPosition_;
    if (available == 0) {
        BIO_set_retry_read(bio);
        return -1;
    }
    std::size_t n = std::min<std::size_t>(available, static_cast<std::size_t>(length));
    std::memcpy(data, self->in_.data() + self->inPosition_, n);
    self->inPosition_ += n;
    if (self->inPosition_ == self->in_.size()) {
        self->in_.clear();
        self->inPosition_ = 0;
    }
    return static_cast<int>(n);
}

long PskTlsConnection::bioCtrl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

PskTlsConnection::PskTlsConnection(boost::asio::io_context& io, boost::asio::ip::tcp::socket socket, SSL* ssl,
                                   ConnectionLimits limits)
    : io_(io),
      socket_(std::move(socket)),
      ssl_(ssl),
      limits_(limits),
      handshakeTimer_(io),
      stallTimer_(io),
      lingerTimer_(io) {
    boost::system::error_code ec;
    auto endpoint = socket_.remote_endpoint(ec);
    if (!ec) remote_ = endpoint.address().to_string() + " port " + std::to_string(endpoint.port());
    BIO* bio = BIO_new(bioMethod());
    BIO_set_data(bio, this);
    SSL_set_bio(ssl_, bio, bio);
    socketBuffer_.resize(socketReadSize);
    stage_.resize(recordPlaintext);
}

PskTlsConnection::~PskTlsConnection() {
    if (ssl_) SSL_free(ssl_);
}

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

// Handshake --------------------------------------------------------------------------------------

void PskTlsConnection::handshake(double timeLimitSeconds, HandshakeDone done) {
    handshakeDone_ = std::move(done);
    handshaking_ = true;
    SSL_set_accept_state(ssl_);
    handshakeTimer_.expires_after(seconds(timeLimitSeconds));
    std::weak_ptr<PskTlsConnection> weak = shared_from_this();
    handshakeTimer_.async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!self || ec || !self->handshaking_) return;
        self->finishHandshake("handshake timed out");
    });
    continueHandshake();
}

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
    auto done = std::move(handshakeDone_);
    handshakeDone_ = nullptr;
    if (done) done(std::move(error));
}

void PskTlsConnection::abort() {
    if (closed_) return;
    closed_ = true;
    handshaking_ = false;
    handshakeDone_ = nullptr;
    sendLeftoverNow();
    closeSocket();
    completeLater(takeAllCompletions());
}

// States -----------------------------------------------------------------------------------------

void PskTlsConnection::setStateHandler(StateHandler handler) { stateHandler_ = std::move(handler); }

void PskTlsConnection::report(ConnectionState state) {
    auto self = shared_from_this();
    boost::asio::post(io_, [self, state = std::move(state)] {
        if (self->stateHandler_) self->stateHandler_(state);
    });
}

void PskTlsConnection::start() {
    auto self = shared_from_this();
    boost::asio::dispatch(io_, [self] {
        if (self->startedReporting_) return;
        self->startedReporting_ = true;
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

// Reading ----------------------------------------------------------------------------------------

void PskTlsConnection::readSocket() {
    if (socketReading_ || closed_ || socketEnded_ || readError_) return;
    socketReading_ = true;
    auto self = shared_from_this();
    socket_.async_read_some(boost::asio::buffer(socketBuffer_),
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
        if (inPosition_ > 0) {
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(inPosition_));
            inPosition_ = 0;
        }
        in_.insert(in_.end(), socketBuffer_.begin(), socketBuffer_.begin() + static_cast<std::ptrdiff_t>(n));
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
        self->receiveMax_ = std::max<std::size_t>({maxLength, minLength, 1});
        if (self->plain_.size() < self->receiveMax_) self->plain_.resize(self->receiveMax_);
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
    if (!out_.empty()) flushOutput();
    if (got == 0 && !ended && !error) {
        readSocket();
        return;
    }
    auto handler = std::move(receiveHandler_);
    receiveHandler_ = nullptr;
    handler(std::span<const std::uint8_t>(plain_.data(), got), ended, std::move(error));
}

// Writing ----------------------------------------------------------------------------------------

void PskTlsConnection::send(OutgoingMessage message, WriteClass writeClass, Completion completion) {
    const std::size_t size = message.size();
    std::vector<Completion> dropped;
    bool postPump = false;
    bool overflow = false;
    {
        std::lock_guard lock(mutex_);
        if (!acceptingWrites_) {
            dropped.push_back(std::move(completion));
        } else if (writeClass == WriteClass::media) {
            if (queuedMediaBytes_ + size > limits_.mediaQueueBytes || queuedBytes_ + size > limits_.queueBytes) {
                dropped.push_back(std::move(completion));
            } else {
                queue_.push_back({std::move(message), writeClass, std::move(completion)});
                queuedBytes_ += size;
                queuedMediaBytes_ += size;
            }
        } else {
            // Control messages make room by dropping queued media, oldest first.
            for (auto it = queue_.begin(); queuedBytes_ + size > limits_.queueBytes && it != queue_.end();) {
                if (it->writeClass == WriteClass::media) {
                    queuedBytes_ -= it->message.size();
                    queuedMediaBytes_ -= it->message.size();
                    dropped.push_back(std::move(it->completion));
                    it = queue_.erase(it);
                } else {
                    ++it;
                }
            }
            if (queuedBytes_ + size > limits_.queueBytes) {
                overflow = true;
                acceptingWrites_ = false;
                dropped.push_back(std::move(completion));
            } else {
                queue_.push_back({std::move(message), writeClass, std::move(completion)});
                queuedBytes_ += size;
            }
        }
        if (!overflow && !queue_.empty() && !pumpPosted_) {
            pumpPosted_ = true;
            postPump = true;
        }
    }
    completeLater(std::move(dropped));
    auto self = shared_from_this();
    if (overflow) boost::asio::post(io_, [self] { self->fail("peer stopped reading"); });
    if (postPump) boost::asio::post(io_, [self] { self->pump(); });
}

void PskTlsConnection::completeLater(std::vector<Completion> completions) {
    completions.erase(std::remove_if(completions.begin(), completions.end(), [](const Completion& c) { return !c; }),
                      completions.end());
    if (completions.empty()) return;
    boost::asio::post(io_, [completions = std::move(completions)] {
        for (const auto& completion : completions) completion();
    });
}

void PskTlsConnection::pump() {
    {
        std::lock_guard lock(mutex_);
        pumpPosted_ = false;
    }
    // One batch may be encrypted while the previous one is still being written. Large messages are
    // encrypted and written in slices, so that the ciphertext is still in cache when the socket takes it.
    if (!ready_ || closed_ || (socketWriting_ && !out_.empty())) return;
    std::size_t budget = 0;
    while (budget < batchBytes) {
        if (!current_) {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) break;
            Pending& front = queue_.front();
            const std::size_t size = front.message.size();
            queuedBytes_ -= size;
            if (front.writeClass == WriteClass::media) queuedMediaBytes_ -= size;
            current_ = std::move(front);
            queue_.pop_front();
            currentOffset_ = 0;
        }
        const std::size_t total = current_->message.size();
        const std::size_t slice = std::min(total - currentOffset_, batchBytes - budget);
        if (!encrypt(current_->message, currentOffset_, slice)) {
            fail("TLS write failed");
            return;
        }
        currentOffset_ += slice;
        budget += slice;
        if (currentOffset_ == total) {
            outCompletions_.push_back(std::move(current_->completion));
            current_.reset();
        }
    }
    if (budget == 0 && outCompletions_.empty()) {
        maybeFinishCancel();
        return;
    }
    if (out_.empty()) {
        // Only empty messages: nothing to write, done at once.
        completeLater(std::move(outCompletions_));
        outCompletions_.clear();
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
    if (socketWriting_ || out_.empty() || closed_) return;
    std::swap(out_, writing_);
    out_.clear();
    batchCompletions_ = std::move(outCompletions_);
    outCompletions_.clear();
    writtenOffset_ = 0;
    socketWriting_ = true;
    armStallTimer();
    writeSome();
}

void PskTlsConnection::writeSome() {
    auto self = shared_from_this();
    socket_.async_write_some(
        boost::asio::buffer(writing_.data() + writtenOffset_, writing_.size() - writtenOffset_),
        [self](const boost::system::error_code& ec, std::size_t n) {
            if (self->closed_) return;
            if (ec) {
                self->fail(ec.message());
                return;
            }
            self->writtenOffset_ += n;
            if (self->writtenOffset_ < self->writing_.size()) {
                self->armStallTimer();
                self->writeSome();
                return;
            }
            self->socketWriting_ = false;
            self->stallTimer_.cancel();
            self->writing_.clear();
            self->completeLater(std::move(self->batchCompletions_));
            self->batchCompletions_.clear();
            if (!self->out_.empty()) self->flushOutput();
            if (self->handshaking_) return;
            self->pump();
        });
}

void PskTlsConnection::armStallTimer() {
    stallTimer_.expires_after(seconds(limits_.writeStallSeconds));
    std::weak_ptr<PskTlsConnection> weak = shared_from_this();
    stallTimer_.async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!self || ec || self->closed_ || !self->socketWriting_) return;
        self->fail("peer stopped reading");
    });
}

// Ending -----------------------------------------------------------------------------------------

void PskTlsConnection::cancel() {
    auto self = shared_from_this();
    boost::asio::dispatch(io_, [self] { self->cancelOnQueue(); });
}

void PskTlsConnection::cancelOnQueue() {
    if (cancelRequested_) return;
    cancelRequested_ = true;
    receiveHandler_ = nullptr;
    if (handshaking_) finishHandshake("cancelled");
    if (closed_) {
        if (!cancelReported_) {
            cancelReported_ = true;
            report({ConnectionState::Kind::cancelled, {}});
        }
        return;
    }
    std::vector<Completion> dropped;
    {
        std::lock_guard lock(mutex_);
        acceptingWrites_ = false;
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->writeClass == WriteClass::media) {
                queuedBytes_ -= it->message.size();
                queuedMediaBytes_ -= it->message.size();
                dropped.push_back(std::move(it->completion));
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
    }
    completeLater(std::move(dropped));
    if (!ready_) {
        finishCancel();
        return;
    }
    lingerTimer_.expires_after(seconds(limits_.cancelLingerSeconds));
    std::weak_ptr<PskTlsConnection> weak = shared_from_this();
    lingerTimer_.async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!self || ec) return;
        self->finishCancel();
    });
    pump();
    maybeFinishCancel();
}

void PskTlsConnection::maybeFinishCancel() {
    if (!cancelRequested_ || closed_ || socketWriting_ || current_) return;
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) return;
    }
    finishCancel();
}

void PskTlsConnection::finishCancel() {
    if (closed_) return;
    closed_ = true;
    if (ready_ && !socketWriting_) {
        ERR_clear_error();
        SSL_shutdown(ssl_);  // queues close_notify in out_
        sendLeftoverNow();
    }
    closeSocket();
    completeLater(takeAllCompletions());
    cancelReported_ = true;
    report({ConnectionState::Kind::cancelled, {}});
}

void PskTlsConnection::sendLeftoverNow() {
    if (out_.empty() || socketWriting_) return;
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
    if (!ec) socket_.send(boost::asio::buffer(out_), 0, ec);
    out_.clear();
}

std::vector<TlsConnection::Completion> PskTlsConnection::takeAllCompletions() {
    std::vector<Completion> all = std::move(batchCompletions_);
    batchCompletions_.clear();
    for (auto& c : outCompletions_) all.push_back(std::move(c));
    outCompletions_.clear();
    if (current_) {
        all.push_back(std::move(current_->completion));
        current_.reset();
    }
    std::lock_guard lock(mutex_);
    acceptingWrites_ = false;
    for (auto& pending : queue_) all.push_back(std::move(pending.completion));
    queue_.clear();
    queuedBytes_ = 0;
    queuedMediaBytes_ = 0;
    return all;
}

void PskTlsConnection::fail(const std::string& error) {
    if (closed_) return;
    closed_ = true;
    if (handshaking_) finishHandshake(error);
    closeSocket();
    completeLater(takeAllCompletions());
    // The state first: the owner learns why before the pending receive ends with the same error.
    report({ConnectionState::Kind::failed, error});
    if (receiveHandler_) {
        auto handler = std::move(receiveHandler_);
        receiveHandler_ = nullptr;
        boost::asio::post(io_, [handler = std::move(handler), error] { handler({}, false, error); });
    }
}

void PskTlsConnection::closeSocket() {
    boost::system::error_code ec;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    handshakeTimer_.cancel();
    stallTimer_.cancel();
    lingerTimer_.cancel();
}

}  // namespace kestrune
