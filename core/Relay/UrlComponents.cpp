/*
 * Splits a URL into its components, checking the characters of each, and joins them again. parse
 * takes the scheme from the front, the fragment and query from the back, then the authority and
 * path from what is left; one bad part rejects the whole text. Components stay percent-encoded as
 * written, and queryItems decodes only after splitting. An absent component is nullopt while a
 * present but empty one is an empty string, a difference text relies on to put the separators
 * back.
 */
#include "core/Relay/UrlComponents.h"

#include <cctype>

namespace kestrune {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
            return true;
        default:
            return false;
    }
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or a well-formed percent escape.
bool validChars(std::string_view text, std::string_view extra) {
    // The extra characters are the separators a component may hold unescaped. An escape needs two
    // hex digits after the "%": "%41" passes, "%4" at the end does not. Adding 2 to i, plus the
    // loop's own step, moves past it.
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return false;
            if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c) || extra.find(c) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

bool validScheme(std::string_view text) {
    if (text.empty() || !isAlpha(text[0])) return false;
    for (char c : text)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

bool validIpLiteral(std::string_view text) {
    // "[" ( IPv6address / IPvFuture ) "]": hex digits, ":" and "." (an embedded IPv4), or "v" forms.
    if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
    auto inner = text.substr(1, text.size() - 2);
    if (inner.empty()) return false;
    if (inner[0] == 'v' || inner[0] == 'V') return validChars(inner.substr(1), ":");
    bool colon = false;
    for (char c : inner) {
        if (c == ':') colon = true;
        else if (!isHex(c) && c != '.') return false;
    }
    return colon;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Testing both digits first matters because std::stoi would throw on "zz" and would accept
        // a sign, as in "%+4".
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
        // The decoded byte can have any value, including zero, so the result need not be printable
        // or valid UTF-8.
        out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

std::optional<UrlComponents> UrlComponents::parse(std::string_view text) {
    UrlComponents url;
    std::string_view rest = text;

    // scheme ":" — only when the text before the first ":" holds no "/", "?" or "#".
    auto colon = rest.find(':');
    auto firstDelimiter = rest.find_first_of("/?#");
    // "localhost:8080" therefore reads as scheme "localhost" with path "8080", while in "/a:b" the
    // colon belongs to the path.
    if (colon != std::string_view::npos && (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
        auto scheme = rest.substr(0, colon);
        if (!validScheme(scheme)) return std::nullopt;
        url.scheme = std::string(scheme);
        rest.remove_prefix(colon + 1);
    }

    // The fragment is cut off before the query because it may itself hold a "?": "a?b#c?d" has
    // query "b" and fragment "c?d".
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        auto fragment = rest.substr(hash + 1);
        if (!validChars(fragment, ":@/?")) return std::nullopt;
        url.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        auto query = rest.substr(question + 1);
        if (!validChars(query, ":@/?")) return std::nullopt;
        url.query = std::string(query);
        rest = rest.substr(0, question);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        auto authority = rest.substr(0, slash);
        // The slash stays with the path, so "//host/x" leaves "/x" and "//host" leaves an empty
        // path.
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            auto userInfo = authority.substr(0, at);
            // "@" is not allowed here, so with the split at the last "@" an authority holding two
            // of them is refused.
            if (!validChars(userInfo, ":")) return std::nullopt;
            // The first colon splits, so "u:p:q" gives user "u" and password "p:q". Without a
            // colon there is no password.
            auto split = userInfo.find(':');
            url.user = std::string(userInfo.substr(0, split));
            if (split != std::string_view::npos) url.password = std::string(userInfo.substr(split + 1));
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        std::optional<std::string_view> port;
        // Brackets are handled first because the address has colons of its own. "[::1]:8080" gives
        // host "[::1]", brackets kept, and port "8080".
        if (!authority.empty() && authority.front() == '[') {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            auto after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return std::nullopt;
                port = after.substr(1);
            }
            if (!validIpLiteral(host)) return std::nullopt;
        } else {
            auto portColon = authority.rfind(':');
            if (portColon != std::string_view::npos) {
                host = authority.substr(0, portColon);
                port = authority.substr(portColon + 1);
            }
            // No colon is allowed in the host, so a bare "::1", split at its last colon into ":"
            // and "1", is refused.
            if (!validChars(host, "")) return std::nullopt;
        }
        if (port) {
            for (char c : *port)
                if (!isDigit(c)) return std::nullopt;
            // "host:" is accepted and treated as having no port. The port is only known to be
            // digits; its range is left to the caller.
            if (!port->empty()) url.port = std::string(*port);
        }
        url.host = std::string(host);
        if (!rest.empty() && rest.front() != '/') return std::nullopt;
    }

    if (!validChars(rest, ":@/")) return std::nullopt;
    url.path = std::string(rest);
    return url;
}

// "a=1%262&b&c=" gives a with "1&2", b with no value and c with an empty one. Splitting comes
// before decoding, so the escaped "&" does not separate items. An absent query gives no items, an
// empty one gives a single item with an empty name.
std::vector<std::pair<std::string, std::optional<std::string>>> UrlComponents::queryItems() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> items;
    if (!query) return items;
    std::string_view rest = *query;
    for (;;) {
        auto amp = rest.find('&');
        auto item = rest.substr(0, amp);
        auto equals = item.find('=');
        // A name or value with a malformed escape is kept as written instead of being dropped.
        auto name = percentDecode(item.substr(0, equals)).value_or(std::string(item.substr(0, equals)));
        std::optional<std::string> value;
        if (equals != std::string_view::npos) {
            auto raw = item.substr(equals + 1);
            value = percentDecode(raw).value_or(std::string(raw));
        }
        items.emplace_back(std::move(name), std::move(value));
        // Tested after the item is added, so the last one is kept and "a&" ends with an empty
        // item.
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

// Writes the fields as they stand, with no checking or encoding. User, password and port appear
// only with a host, and a password only with a user.
std::string UrlComponents::text() const {
    std::string out;
    if (scheme) out += *scheme + ":";
    if (host) {
        out += "//";
        if (user) {
            out += *user;
            if (password) out += ":" + *password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + *port;
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

}  // namespace kestrune
