#pragma once

#include "platform/Net/TlsConnection.h"
#include "platform/Net/TlsOptions.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::KRTLS {

// The pre-shared-key identity, sent and expected as its UTF-8 bytes.
inline constexpr std::string_view pskIdentity = "efajwwrs-mnppzka-k3";
inline constexpr std::string_view alpnV2 = "kestrune/2";
inline constexpr std::string_view alpnV1 = "kestrune/1";

inline constexpr std::uint16_t tls12 = 0x0303;
// TLS_ECDHE_PSK_WITH_CHACHA20_POLY1305_SHA256 (RFC 7905).
inline constexpr std::uint16_t ecdhePskSuite = 0xCCAC;
// TLS_PSK_WITH_AES_128_GCM_SHA256 (RFC 5487).
inline constexpr std::uint16_t pskSuite = 0x00A8;
// TLS_DHE_PSK_WITH_AES_128_GCM_SHA256 (RFC 5487): named, neither offered nor accepted.
inline constexpr std::uint16_t dhePskSuite = 0x00AA;

// Offered in this order of preference.
inline constexpr std::array<std::uint16_t, 2> suites{ecdhePskSuite, pskSuite};
// The suites a connection may end up with.
inline constexpr std::array<std::uint16_t, 2> acceptedSuites{ecdhePskSuite, pskSuite};

// TCP settings of the listener.
inline constexpr int keepAliveIdleSeconds = 10;
inline constexpr int keepAliveIntervalSeconds = 5;
inline constexpr int keepAliveCount = 3;

// Fills one set of TLS options: TLS 1.2 only, no resumption, tickets or false start, the suites in the
// given order, both ALPN values, and the key with the identity.
void apply(TlsOptions& options, const SecretBytes& psk, const std::vector<std::uint16_t>& suiteList);

// What the listener is created with: TCP no-delay and keep-alive times, TLS per apply() with `suites`,
// no peer-to-peer interfaces.
ListenerParameters listenerParameters(const SecretBytes& psk);

// True when an established connection runs TLS 1.2 with an accepted suite.
bool verifyNegotiated(const std::optional<TlsMetadata>& metadata);

// Text for a suite in log lines: "PSK (v1)", "DHE-PSK (forward secret)", "ECDHE-PSK (v2, forward secret)",
// otherwise "suite 0x%04X".
std::string describe(std::uint16_t suite);

}  // namespace kestrune::KRTLS
