#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrune::RelayProtocol {

// Largest payload taken from a bridge and sent in one binary message.
inline constexpr size_t maxChunk = 65536;
// The WebSocket's message limit; inbound payloads may be this long less the 4 id bytes.
inline constexpr size_t maxMessage = 1 << 20;
// Texts longer than this are not read.
inline constexpr size_t maxText = 1024;
inline constexpr size_t maxNonce = 128;
inline constexpr std::string_view ping = "ping";
inline constexpr std::string_view pong = "pong";
inline constexpr double pingInterval = 30.0;

namespace CloseCode {
inline constexpr std::uint16_t goingAway = 1001;
inline constexpr std::uint16_t authFailed = 4401;
inline constexpr std::uint16_t replaced = 4409;
}  // namespace CloseCode

// What a text from the relay says.
struct Challenge {
    std::string nonce;
    bool operator==(const Challenge&) const = default;
};
struct Open {
    std::uint32_t sid = 0;
    bool operator==(const Open&) const = default;
};
struct Close {
    std::uint32_t sid = 0;
    bool operator==(const Close&) const = default;
};
struct Ready {
    bool operator==(const Ready&) const = default;
};
struct Pong {
    bool operator==(const Pong&) const = default;
};
using Inbound = std::variant<Challenge, Open, Close, Ready, Pong>;

// Reads a text from the relay; nothing for anything not listed (over 1024 bytes, not a JSON object,
// an unknown "t", a bad nonce or session id).
std::optional<Inbound> parse(std::string_view text);

// Texts the host sends: compact JSON with sorted keys.
std::string auth(std::span<const std::uint8_t> publicKey, std::string_view signature);
std::string accept(std::uint32_t sid);
std::string close(std::uint32_t sid);

// Binary messages: a big-endian 4-byte session id, then the payload.
std::vector<std::uint8_t> encodeData(std::uint32_t sid, std::span<const std::uint8_t> payload);
// The id and a view of the payload inside message; nothing under 4 bytes.
std::optional<std::pair<std::uint32_t, std::span<const std::uint8_t>>> decodeData(std::span<const std::uint8_t> message);

// The relay base URL the user's text stands for: trimmed; scheme (kept in lower case) "wss" with any
// host, "ws" only with a loopback host; a host; no user, password, query or fragment; path empty or
// "/". The result has no path. Nothing when a rule fails.
std::optional<std::string> normalizedBaseURL(std::string_view text);
// The host's WebSocket URL on the relay: base + "/v1/mac/" + rid.
std::string listenerURL(std::string_view base, std::string_view rid);
// Host names that count as loopback (compared in lower case).
bool isLoopbackHost(std::string_view host);

}  // namespace kestrune::RelayProtocol
