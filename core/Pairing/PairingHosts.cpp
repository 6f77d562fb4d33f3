/*
 * Chooses the addresses under which a phone can try to reach this computer, and their order.
 * candidates reads the interface addresses and the local name from the system and hands them to
 * order, which groups the addresses by kind and passes the list through normalized. linkHosts
 * splits such a list into a primary host and its fallbacks.
 */
#include "core/Pairing/PairingHosts.h"

#include <algorithm>
#include <set>

namespace kestrune::PairingHosts {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values other than EOF, hence the unsigned char parameter.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// A decimal number 0-255 with nothing else in it.
std::optional<int> octet(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Testing after each digit keeps value at 255 * 10 + 9 = 2559 or less, so a long run of
        // digits cannot overflow it.
        if (value > 255) return std::nullopt;
    }
    if (value > 255) return std::nullopt;
    return value;
}

}  // namespace

Kind kind(std::string_view address) {
    std::vector<int> numbers;
    size_t start = 0;
    while (start <= address.size()) {
        auto dot = address.find('.', start);
        auto part = address.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!part.empty())
            if (auto n = octet(part)) numbers.push_back(*n);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (numbers.size() != 4) return Kind::unusable;
    int a = numbers[0];
    int b = numbers[1];
    // 0.x.x.x names no host and 127.x.x.x is loopback, which on the phone would mean the phone
    // itself.
    if (a == 0 || a == 127) return Kind::unusable;
    if (a == 10) return Kind::lan;
    if (a == 100 && b >= 64 && b <= 127) return Kind::tailscale;
    // Link-local addresses, which a machine gives itself when it gets none from the network.
    if (a == 169 && b == 254) return Kind::unusable;
    if (a == 172 && b >= 16 && b <= 31) return Kind::lan;
    if (a == 192 && b == 168) return Kind::lan;
    // From 224 up come the multicast and reserved ranges, which are not addresses of a single
    // host.
    return a >= 224 ? Kind::unusable : Kind::other;
}

std::vector<std::string> normalized(const std::vector<std::string>& list, const std::optional<std::string>& excluding) {
    std::set<std::string> seen;
    // Seeding the set with the excluded name makes it count as a repeat, so the loop needs no
    // separate test for it.
    if (excluding) seen.insert(lower(*excluding));
    std::vector<std::string> result;
    for (const auto& entry : list) {
        // The limit counts kept entries, so blanks and repeats do not use up places.
        if (result.size() >= maxHosts) break;
        auto text = trim(entry);
        if (text.empty()) continue;
        if (!seen.insert(lower(text)).second) continue;
        result.emplace_back(text);
    }
    return result;
}

// Each pass keeps the order of the input within its group, and unusable addresses are dropped
// because no pass asks for them. The limit in normalized cuts from the end: five private addresses
// and a local name already fill the six places.
std::vector<std::string> order(const std::vector<std::string>& addresses, const std::optional<std::string>& localName) {
    std::vector<std::string> list;
    auto group = [&](Kind wanted) {
        for (const auto& address : addresses)
            if (kind(address) == wanted) list.push_back(address);
    };
    group(Kind::lan);
    if (localName) list.push_back(*localName);
    group(Kind::tailscale);
    group(Kind::other);
    return normalized(list);
}

std::pair<std::string, std::vector<std::string>> linkHosts(const std::vector<std::string>& candidates) {
    if (candidates.empty()) return {"127.0.0.1", {}};
    // The whole list is passed on, first entry included; naming that entry as excluded removes it
    // and its repeats from the fallbacks.
    return {candidates.front(), normalized(candidates, candidates.front())};
}

std::optional<std::string> localHostName(const std::optional<std::string>& hostName) {
    if (!hostName) return std::nullopt;
    const std::string& name = *hostName;
    if (lower(name).ends_with(".local")) return name;
    if (!name.empty() && name.find('.') == std::string::npos) return name + ".local";
    return std::nullopt;
}

std::optional<std::string> tailscaleAddress(const std::vector<std::string>& addresses) {
    for (const auto& address : addresses)
        if (kind(address) == Kind::tailscale) return address;
    return std::nullopt;
}

std::vector<std::string> interfaceIPv4s(const InterfaceAddresses& system) { return system.ipv4Addresses(); }

std::optional<std::string> localHostName(const InterfaceAddresses& system) {
    if (auto announced = system.multicastHostName(); announced && lower(*announced).ends_with(".local"))
        return announced;
    return localHostName(system.hostName());
}

std::vector<std::string> candidates(const InterfaceAddresses& system) {
    return order(interfaceIPv4s(system), localHostName(system));
}

std::optional<std::string> currentTailscaleAddress(const InterfaceAddresses& system) {
    return tailscaleAddress(interfaceIPv4s(system));
}

}  // namespace kestrune::PairingHosts
