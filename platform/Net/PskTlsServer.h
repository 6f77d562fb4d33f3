#pragma once

#include "platform/Net/PskTlsConnection.h"
#include "platform/Net/TlsListener.h"

#include <cstdint>
#include <memory>

namespace kestrune {

// Limits of a listener: handshakes run in parallel and in time, and every connection is bounded.
struct ServerLimits {
    // Handshakes in progress beyond which new TCP connections are closed at once.
    std::size_t maxPendingHandshakes = 16;
    // A handshake that has not completed in this time is abandoned.
    double handshakeSeconds = 10.0;
    ConnectionLimits connection;
};

// TLS 1.2 pre-shared-key listeners over Boost.Asio and OpenSSL, on [::] (IPv4 and IPv6).
class PskTlsServerFactory final : public TlsListenerFactory {
public:
    explicit PskTlsServerFactory(ServerLimits limits = {}) : limits_(limits) {}
    // Throws PlatformError: suites or versions it cannot honour, a key that is missing, a port in use.
    std::shared_ptr<TlsListener> makeListener(std::uint16_t port, const ListenerParameters& parameters,
                                              SerialQueue& queue) override;

private:
    ServerLimits limits_;
};

// The OpenSSL cipher name of an IANA suite number, or nothing for a suite this server cannot offer.
const char* opensslSuiteName(std::uint16_t suite);

}  // namespace kestrune
