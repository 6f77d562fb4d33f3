/*
 * Builds the listener's TCP and TLS settings and judges what a handshake settled on.
 * listenerParameters() fills its TLS part through apply(), while verifyNegotiated() compares the
 * finished connection with acceptedSuites, a list separate from the offered suites: a suite added
 * to only one of them is either refused afterwards or never offered.
 */
#include "core/Channel/KRTLS.h"

#include <algorithm>
#include <cstdio>

namespace kestrune::KRTLS {

void apply(TlsOptions& options, const SecretBytes& psk, const std::vector<std::uint16_t>& suiteList) {
    // Equal bounds pin the version. The PSK suites used here belong to TLS 1.2 and cannot be
    // negotiated in 1.3.
    options.minProtocolVersion = tls12;
    options.maxProtocolVersion = tls12;
    options.resumption = false;
    options.tickets = false;
    options.falseStart = false;
    options.suites = suiteList;
    options.alpn = {std::string(alpnV2), std::string(alpnV1)};
    options.psk = psk;
    options.pskIdentity = std::string(pskIdentity);
}

ListenerParameters listenerParameters(const SecretBytes& psk) {
    ListenerParameters parameters;
    parameters.tcp.noDelay = true;
    parameters.tcp.keepAliveIdleSeconds = keepAliveIdleSeconds;
    parameters.tcp.keepAliveIntervalSeconds = keepAliveIntervalSeconds;
    parameters.tcp.keepAliveCount = keepAliveCount;
    apply(parameters.tls, psk, std::vector<std::uint16_t>(suites.begin(), suites.end()));
    parameters.includePeerToPeer = false;
    return parameters;
}

bool verifyNegotiated(const std::optional<TlsMetadata>& metadata) {
    // Missing metadata counts as a failed check.
    if (!metadata || metadata->protocolVersion != tls12) return false;
    return std::find(acceptedSuites.begin(), acceptedSuites.end(), metadata->cipherSuite) != acceptedSuites.end();
}

std::string describe(std::uint16_t suite) {
    switch (suite) {
        case pskSuite: return "PSK (v1)";
        case dhePskSuite: return "DHE-PSK (forward secret)";
        case ecdhePskSuite: return "ECDHE-PSK (v2, forward secret)";
        default: {
            // A text such as "suite 0x1301" has 12 characters plus the terminator, so 16 bytes are
            // enough.
            char text[16];
            std::snprintf(text, sizeof text, "suite 0x%04X", static_cast<unsigned>(suite));
            return text;
        }
    }
}

}  // namespace kestrune::KRTLS
