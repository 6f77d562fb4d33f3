#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrune {

// The transport under one OpenSSL session, in memory: OpenSSL reads the ciphertext the owner took
// from the socket, and writes its own ciphertext into a buffer that the owner sends.
class TlsMemoryBio {
public:
    TlsMemoryBio() = default;
    TlsMemoryBio(const TlsMemoryBio&) = delete;
    TlsMemoryBio& operator=(const TlsMemoryBio&) = delete;

    // Becomes ssl's read and write BIO; must stay where it is while ssl uses it.
    void attach(SSL* ssl);

    // Room for up to `length` bytes of ciphertext straight from the socket, after what OpenSSL has not read
    // yet; commitInput says how much arrived. The room stays valid until the next call of inputSpace or
    // append, so that a socket read can fill it while OpenSSL reads what came before.
    std::span<std::uint8_t> inputSpace(std::size_t length);
    void commitInput(std::size_t length);
    // Ciphertext from the socket, for OpenSSL to read.
    void append(std::span<const std::uint8_t> bytes);
    // Ciphertext OpenSSL wrote that was not taken yet.
    std::vector<std::uint8_t>& output() { return out_; }

private:
    static BIO_METHOD* method();
    static int write(BIO* bio, const char* data, int length);
    static int read(BIO* bio, char* data, int length);
    static long control(BIO* bio, int command, long number, void* pointer);

    // Incoming ciphertext: OpenSSL reads from inPosition_ up to inEnd_; the room after it is filled from the
    // socket. Consumed bytes are dropped only when room is asked for, never while a socket read fills it.
    std::vector<std::uint8_t> in_;
    std::size_t inPosition_ = 0;
    std::size_t inEnd_ = 0;
    std::vector<std::uint8_t> out_;
};

}  // namespace kestrune
