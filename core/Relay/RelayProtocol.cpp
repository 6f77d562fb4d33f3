/*
 * Turns relay texts into typed values, builds the host's JSON replies, and packs session bytes
 * behind a 4-byte id. Input that breaks a rule comes back as nullopt, so callers need only test
 * the result. It also reduces the user's relay address to a base URL, from which the listener URL
 * is built. The functions share no state and can be called in any order.
 */
#include "core/Relay/RelayProtocol.h"

#include "core/Relay/UrlComponents.h"
#include "platform/Crypto/Base64.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrune::RelayProtocol {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so C3 A9, one accented
// letter, counts as 1. The nonce limit is therefore in characters, not bytes.
size_t codePoints(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The JSON library keeps 7, -7 and 7.0 as three kinds of number, hence three branches. 7.0 is
// accepted as 7; 7.5, 0 and -7 are refused. The range is checked before narrowing, since
// 4294967297 would otherwise wrap to session 1.
std::optional<std::uint32_t> sessionId(const nlohmann::json& object) {
    auto found = object.find("sid");
    if (found == object.end()) return std::nullopt;
    if (found->is_number_unsigned()) {
        auto value = found->get<std::uint64_t>();
        if (value < 1 || value > 0xFFFFFFFFull) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    if (found->is_number_integer()) {
        auto value = found->get<std::int64_t>();
        if (value < 1 || value > 0xFFFFFFFFll) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    if (found->is_number_float()) {
        double value = found->get<double>();
        if (!std::isfinite(value) || value != std::floor(value) || value < 1 || value > 4294967295.0) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    return std::nullopt;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter keeps bytes from 0x80 up non-negative, as std::tolower requires.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

std::optional<Inbound> parse(std::string_view text) {
    // The bare word is not JSON, so it has to be matched before the parser sees it.
    if (text == pong) return Pong{};
    if (text.size() > maxText) return std::nullopt;
    // The false makes bad JSON come back as a discarded value instead of an exception.
    auto object = nlohmann::json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    auto type = object.find("t");
    if (type == object.end() || !type->is_string()) return std::nullopt;
    const auto& name = type->get_ref<const std::string&>();
    if (name == "challenge") {
        auto nonce = object.find("nonce");
        if (nonce == object.end() || !nonce->is_string()) return std::nullopt;
        const auto& value = nonce->get_ref<const std::string&>();
        if (value.empty() || codePoints(value) > maxNonce) return std::nullopt;
        return Challenge{value};
    }
    if (name == "ready") return Ready{};
    if (name == "open" || name == "close") {
        auto sid = sessionId(object);
        if (!sid) return std::nullopt;
        if (name == "open") return Open{*sid};
        return Close{*sid};
    }
    return std::nullopt;
}

std::string auth(std::span<const std::uint8_t> publicKey, std::string_view signature) {
    // The library stores object keys in sorted order, so the output order does not depend on how
    // this list is written.
    nlohmann::json object = {{"pk", base64::encodeUrl(publicKey)}, {"sig", std::string(signature)}, {"t", "auth"}};
    return object.dump();
}

std::string accept(std::uint32_t sid) { return nlohmann::json{{"sid", sid}, {"t", "accept"}}.dump(); }

std::string close(std::uint32_t sid) { return nlohmann::json{{"sid", sid}, {"t", "close"}}.dump(); }

std::vector<std::uint8_t> encodeData(std::uint32_t sid, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> message(4 + payload.size());
    // Session 0x01020304 is written as 01 02 03 04.
    message[0] = static_cast<std::uint8_t>(sid >> 24);
    message[1] = static_cast<std::uint8_t>(sid >> 16);
    message[2] = static_cast<std::uint8_t>(sid >> 8);
    message[3] = static_cast<std::uint8_t>(sid);
    // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!payload.empty()) std::memcpy(message.data() + 4, payload.data(), payload.size());
    return message;
}

std::optional<std::pair<std::uint32_t, std::span<const std::uint8_t>>> decodeData(std::span<const std::uint8_t> message) {
    if (message.size() < 4) return std::nullopt;
    std::uint32_t sid = std::uint32_t(message[0]) << 24 | std::uint32_t(message[1]) << 16 |
                        std::uint32_t(message[2]) << 8 | std::uint32_t(message[3]);
    return std::make_pair(sid, message.subspan(4));
}

bool isLoopbackHost(std::string_view host) {
    auto name = lower(host);
    return name == "localhost" || name == "127.0.0.1" || name == "::1" || name == "[::1]";
}

std::optional<std::string> normalizedBaseURL(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);

    auto url = UrlComponents::parse(text);
    if (!url || !url->scheme || !url->host || url->host->empty()) return std::nullopt;
    if (url->user || url->password || url->query || url->fragment) return std::nullopt;
    if (!url->path.empty() && url->path != "/") return std::nullopt;
    auto scheme = lower(*url->scheme);
    if (scheme == "ws") {
        if (!isLoopbackHost(*url->host)) return std::nullopt;
    } else if (scheme != "wss") {
        return std::nullopt;
    }
    // The parser lets only digits through, and the length test comes first so that std::stoul
    // cannot overflow and throw. 65535 passes, 65536 does not.
    if (url->port && (url->port->size() > 5 || std::stoul(*url->port) > 65535)) return std::nullopt;

    std::string result = scheme + "://" + *url->host;
    if (url->port) result += ":" + *url->port;
    return result;
}

std::string listenerURL(std::string_view base, std::string_view rid) {
    // Trailing slashes go, so that exactly one stands before "v1".
    std::string url(base);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + "/v1/mac/" + std::string(rid);
}

}  // namespace kestrune::RelayProtocol
