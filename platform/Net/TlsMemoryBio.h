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

    // Ciphertext from the socket, for OpenSSL to read.
    void append(std::span<const std::uint8_t> bytes);
    // Ciphertext OpenSSL wrote that was not taken yet.
    std::vector<std::uint8_t>& output() { return out_; }

private:
    static BIO_METHOD* method();
    static int write(BIO* bio, const char* data, int length);
    static int read(BIO* bio, char* data, int length);
    static long control(BIO* bio, int command, long number, void* pointer);

    // Incoming ciphertext, read by OpenSSL from inPosition_ on.
    std::vector<std::uint8_t> in_;
    std::size_t inPosition_ = 0;
    std::vector<std::uint8_t> out_;
};

}  // namespace kestrune
