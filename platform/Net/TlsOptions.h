#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/crypto.h>

namespace kestrune {

// Key bytes that are wiped from memory when the last copy goes away.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(const SecretBytes&) = default;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes& operator=(const SecretBytes& other) {
        if (this != &other) {
            wipe();
            bytes_ = other.bytes_;
        }
        return *this;
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    ~SecretBytes() { wipe(); }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    bool operator==(const SecretBytes& other) const { return bytes_ == other.bytes_; }

private:
    void wipe() {
        if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
        bytes_.clear();
    }
    std::vector<std::uint8_t> bytes_;
};

// One set of TLS options for a pre-shared-key server. The platform server honours every field:
// protocol versions, suites in order of preference, ALPN values, the key and its identity.
struct TlsOptions {
    std::uint16_t minProtocolVersion = 0x0303;
    std::uint16_t maxProtocolVersion = 0x0303;
    bool resumption = false;
    bool tickets = false;
    bool falseStart = false;
    std::vector<std::uint16_t> suites;  // IANA cipher suite numbers, most preferred first
    std::vector<std::string> alpn;      // offered, most preferred first; never required
    SecretBytes psk;
    std::string pskIdentity;
};

// TCP options of accepted connections. The keep-alive times are set on the socket; whether
// keep-alive is switched on is left to the platform's default.
struct TcpOptions {
    bool noDelay = true;
    int keepAliveIdleSeconds = 0;
    int keepAliveIntervalSeconds = 0;
    int keepAliveCount = 0;
};

// Everything a pre-shared-key listener is created with.
struct ListenerParameters {
    TcpOptions tcp;
    TlsOptions tls;
    bool includePeerToPeer = false;
};

}  // namespace kestrune
