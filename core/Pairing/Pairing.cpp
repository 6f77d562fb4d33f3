/*
 * Turns a pairing payload into a link for the phone and back again. Writing goes from makeDeepLink
 * through makePayloadJSON, which trims the host, encodes the secret and cleans the fallback hosts,
 * to encodeJson; the JSON is then wrapped in base64url behind the link prefix. Reading in
 * parseDeepLink undoes these steps in reverse order and gives nothing at the first one that fails.
 * No state is kept between calls.
 */
#include "core/Pairing/Pairing.h"

#include "core/Pairing/PairingHosts.h"
#include "core/Relay/UrlComponents.h"
#include "platform/Crypto/Base64.h"
#include "platform/Crypto/Crypto.h"

#include <nlohmann/json.hpp>

namespace kestrune {

namespace {

// Walks the text one code point at a time: the lead byte gives the number of continuation bytes,
// and each of those adds six bits to code. C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29 =
// 0xE9. An empty text is valid.
bool validUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the sequence's last byte, so a sequence cut short by the end
        // of the text fails here, before text[i + k] could read past it.
        if (i + extra >= text.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            code = code << 6 | (cc & 0x3F);
        }
        // The smallest code point that may use each number of continuation bytes, which rejects
        // overlong forms: C0 AF decodes to 0x2F, below the 0x80 where two bytes begin.
        static constexpr uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// A JSON string the way the platform's encoder writes it: "/" escaped, control characters escaped,
// everything else as UTF-8.
void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative; compared as they are, they would
        // pass the c < 0x20 test and break multi-byte characters apart.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hexDigits[c >> 4]);
                    out.push_back(hexDigits[c & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

// The result is a view into the caller's text, so it must not outlive it. A text of nothing but
// white space gives an empty view.
std::string_view trimmed(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// PairingPayload ---------------------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> PairingPayload::secret() const { return Base64URL::decode(token); }

// The texts are checked before anything is written, because appendJsonString copies bytes from
// 0x80 up without looking at them. The keys are written by hand in sorted order, so a new key has
// to go at its alphabetical place.
std::string PairingPayload::encodeJson() const {
    if (!validUtf8(host) || !validUtf8(token) || (relay && !validUtf8(*relay))) return {};
    if (hosts)
        for (const auto& entry : *hosts)
            if (!validUtf8(entry)) return {};
    std::string out = "{\"host\":";
    appendJsonString(out, host);
    // Only an unset list is left out; a list that is set but empty is written as "hosts":[].
    if (hosts) {
        out += ",\"hosts\":[";
        for (size_t i = 0; i < hosts->size(); ++i) {
            if (i) out.push_back(',');
            appendJsonString(out, (*hosts)[i]);
        }
        out.push_back(']');
    }
    out += ",\"port\":" + std::to_string(port);
    if (relay) {
        out += ",\"relay\":";
        appendJsonString(out, *relay);
    }
    out += ",\"token\":";
    appendJsonString(out, token);
    out += ",\"v\":" + std::to_string(v) + "}";
    return out;
}

std::optional<PairingPayload> PairingPayload::decodeJson(std::string_view json) {
    // The false turns exceptions off: malformed text comes back as a discarded value and ends as
    // nothing instead of a throw.
    auto object = nlohmann::json::parse(json, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;

    // Takes a whole number in either JSON spelling: 47 and 47.0 both give 47, while 47.5 and the
    // string "47" give nothing.
    auto integer = [](const nlohmann::json& value) -> std::optional<std::int64_t> {
        if (value.is_number_integer()) {
            // A larger unsigned value does not fit the signed result and would come out negative,
            // so it is refused before the conversion.
            if (value.is_number_unsigned() && value.get<std::uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
            return value.get<std::int64_t>();
        }
        if (value.is_number_float()) {
            double d = value.get<double>();
            if (d == static_cast<double>(static_cast<std::int64_t>(d)) && d > -9.2e18 && d < 9.2e18)
                return static_cast<std::int64_t>(d);
        }
        return std::nullopt;
    };

    PairingPayload payload;
    auto v = object.find("v");
    auto host = object.find("host");
    auto port = object.find("port");
    auto token = object.find("token");
    // A missing key is end(), which must not be dereferenced, so the four required keys are
    // checked together before the first one is read.
    if (v == object.end() || host == object.end() || port == object.end() || token == object.end()) return std::nullopt;
    auto version = integer(*v);
    auto portNumber = integer(*port);
    // The range test has to come before the cast to 16 bits below, which would turn 65537 into
    // port 1.
    if (!version || !portNumber || *portNumber < 0 || *portNumber > 65535) return std::nullopt;
    if (!host->is_string() || !token->is_string()) return std::nullopt;
    payload.v = *version;
    payload.port = static_cast<std::uint16_t>(*portNumber);
    payload.host = host->get<std::string>();
    payload.token = token->get<std::string>();

    // An explicit null counts as absent, as it does for relay below. A single entry that is not a
    // string rejects the whole payload rather than being dropped from the list.
    if (auto hosts = object.find("hosts"); hosts != object.end() && !hosts->is_null()) {
        if (!hosts->is_array()) return std::nullopt;
        std::vector<std::string> list;
        for (const auto& entry : *hosts) {
            if (!entry.is_string()) return std::nullopt;
            list.push_back(entry.get<std::string>());
        }
        payload.hosts = std::move(list);
    }
    if (auto relay = object.find("relay"); relay != object.end() && !relay->is_null()) {
        if (!relay->is_string()) return std::nullopt;
        payload.relay = relay->get<std::string>();
    }
    return payload;
}

// Base64URL --------------------------------------------------------------------------------------

std::string Base64URL::encode(std::span<const std::uint8_t> data) { return base64::encodeUrl(data); }

// Maps the two URL characters back to the standard alphabet and pads to a multiple of four for the
// standard decoder. A 32-byte secret arrives as 43 characters and gets one "=".
std::optional<std::vector<std::uint8_t>> Base64URL::decode(std::string_view text) {
    std::string standard(text);
    for (auto& c : standard) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (standard.size() % 4 != 0) standard.push_back('=');
    return base64::decode(standard);
}

// Pairing ----------------------------------------------------------------------------------------

namespace Pairing {

std::optional<std::vector<uint8_t>> generateSecret() { return crypto::randomBytes(secretLength); }

std::string makePayloadJSON(std::string_view host, std::uint16_t port, std::span<const std::uint8_t> secret,
                            const std::vector<std::string>& hosts, const std::optional<std::string>& relay) {
    PairingPayload payload;
    payload.v = 1;
    payload.host = std::string(trimmed(host));
    payload.port = port;
    payload.token = Base64URL::encode(secret);
    // The excluded name has to be the trimmed one: normalized trims the list entries but not the
    // name it leaves out, so given " mac.local" it would keep "mac.local" as a fallback to itself.
    auto fallbacks = PairingHosts::normalized(hosts, payload.host);
    // With no fallbacks hosts stays unset, so the key is missing from the JSON instead of holding
    // an empty list.
    if (!fallbacks.empty()) payload.hosts = std::move(fallbacks);
    payload.relay = relay;
    return payload.encodeJson();
}

std::string makeDeepLink(std::string_view host, std::uint16_t port, std::span<const std::uint8_t> secret,
                         const std::vector<std::string>& hosts, const std::optional<std::string>& relay) {
    auto json = makePayloadJSON(host, port, secret, hosts, relay);
    // The base64url alphabet has no character that needs escaping in a query, so the token can
    // follow the prefix as it is.
    return std::string(linkPrefix) + Base64URL::encode(crypto::bytesOf(json));
}

std::optional<PairingPayload> parseDeepLink(std::string_view link) {
    auto url = UrlComponents::parse(link);
    if (!url || !url->scheme) return std::nullopt;
    bool known = *url->scheme == scheme;
    for (auto legacy : legacySchemes) known = known || *url->scheme == legacy;
    if (!known) return std::nullopt;
    if (url->host != "pair" && url->path != "pair") return std::nullopt;
    for (const auto& [name, value] : url->queryItems()) {
        // Items with other names are skipped. The first "payload" item settles the result, even
        // when it has no value or does not decode; a later one is not tried.
        if (name != "payload") continue;
        if (!value) return std::nullopt;
        auto bytes = Base64URL::decode(*value);
        if (!bytes) return std::nullopt;
        return PairingPayload::decodeJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    return std::nullopt;
}

std::optional<QrImage> qrImage(std::string_view text, int scale) { return QrCode::render(text, scale); }

}  // namespace Pairing

}  // namespace kestrune
