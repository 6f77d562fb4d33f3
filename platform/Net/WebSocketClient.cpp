/*
 * Splits a WebSocket URL by hand into scheme, host, port and target, and gives nothing as soon as
 * a part breaks the rules. The scheme sets the default port, which an explicit port then replaces.
 */
#include "platform/Net/WebSocketClient.h"

#include <algorithm>
#include <cctype>

namespace kestrune {

std::optional<WebSocketEndpoint> WebSocketEndpoint::fromURL(std::string_view url) {
    WebSocketEndpoint endpoint;
    auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    std::string scheme(url.substr(0, schemeEnd));
    // Taking unsigned char keeps tolower defined for bytes above 127.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme == "wss") {
        endpoint.secure = true;
        endpoint.port = 443;
    } else if (scheme == "ws") {
        endpoint.secure = false;
        endpoint.port = 80;
    } else {
        return std::nullopt;
    }
    auto rest = url.substr(schemeEnd + 3);
    auto slash = rest.find_first_of("/?#");
    auto authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) {
        // A query directly after the host is refused; one that follows a path stays in target.
        // Without a path, target keeps its default "/".
        if (rest[slash] != '/') return std::nullopt;
        endpoint.target = std::string(rest.substr(slash));
        if (endpoint.target.find('#') != std::string::npos) return std::nullopt;
    }
    // User information before the host is not accepted.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:8443" gives host
    // "::1" and port "8443".
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    if (!port.empty()) {
        unsigned long value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned long>(c - '0');
            // Checking after each digit stops long input before value can overflow; 65536 fails at
            // its last digit.
            if (value > 65535) return std::nullopt;
        }
        if (value == 0) return std::nullopt;
        endpoint.port = static_cast<std::uint16_t>(value);
    }
    endpoint.host = std::string(host);
    return endpoint;
}

}  // namespace kestrune
