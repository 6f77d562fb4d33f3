/*
 * Moves ciphertext between a socket owner and OpenSSL through two byte buffers. Input enters by
 * inputSpace and commitInput, or by append, and leaves when OpenSSL calls read; what OpenSSL
 * writes gathers in out_ until the owner takes it.
 */
#include "platform/Net/TlsMemoryBio.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

BIO_METHOD* TlsMemoryBio::method() {
    // One method table serves all sessions; the static initializer builds it once, on first use.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrune-memory");
        BIO_meth_set_write(m, &TlsMemoryBio::write);
        BIO_meth_set_read(m, &TlsMemoryBio::read);
        BIO_meth_set_ctrl(m, &TlsMemoryBio::control);
        BIO_meth_set_create(m, [](BIO* bio) {
            BIO_set_init(bio, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

void TlsMemoryBio::attach(SSL* ssl) {
    BIO* bio = BIO_new(method());
    BIO_set_data(bio, this);
    // Passing one BIO for both directions hands ssl a single reference, which SSL_free releases.
    SSL_set_bio(ssl, bio, bio);
}

// Moves the backing store, so earlier spans become invalid. With 100 bytes held and 60 read, the
// remaining 40 move to the front and new room starts at 40.
std::span<std::uint8_t> TlsMemoryBio::inputSpace(std::size_t length) {
    if (inPosition_ > 0) {
        // Usually OpenSSL has read everything and nothing moves.
        std::memmove(in_.data(), in_.data() + inPosition_, inEnd_ - inPosition_);
        inEnd_ -= inPosition_;
        inPosition_ = 0;
    }
    if (in_.size() < inEnd_ + length) in_.resize(inEnd_ + length);
    return std::span<std::uint8_t>(in_.data() + inEnd_, length);
}

// The clamp keeps inEnd_ inside the buffer if length exceeds the room.
void TlsMemoryBio::commitInput(std::size_t length) { inEnd_ = std::min(inEnd_ + length, in_.size()); }

void TlsMemoryBio::append(std::span<const std::uint8_t> bytes) {
    auto space = inputSpace(bytes.size());
    if (!bytes.empty()) std::memcpy(space.data(), bytes.data(), bytes.size());
    commitInput(bytes.size());
}

int TlsMemoryBio::write(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    auto* self = static_cast<TlsMemoryBio*>(BIO_get_data(bio));
    if (!self || length < 0) return -1;
    self->out_.insert(self->out_.end(), reinterpret_cast<const std::uint8_t*>(data),
                      reinterpret_cast<const std::uint8_t*>(data) + length);
    return length;
}

int TlsMemoryBio::read(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    auto* self = static_cast<TlsMemoryBio*>(BIO_get_data(bio));
    if (!self || length <= 0) return 0;
    std::size_t available = self->inEnd_ - self->inPosition_;
    if (available == 0) {
        // Marks an empty buffer as "try again later"; without the flag OpenSSL would take -1 as a
        // failed transport.
        BIO_set_retry_read(bio);
        return -1;
    }
    std::size_t n = std::min<std::size_t>(available, static_cast<std::size_t>(length));
    std::memcpy(data, self->in_.data() + self->inPosition_, n);
    self->inPosition_ += n;
    return static_cast<int>(n);
}

// OpenSSL flushes during the handshake and needs success; written bytes are already in out_, so
// there is nothing to do.
long TlsMemoryBio::control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

}  // namespace kestrune
