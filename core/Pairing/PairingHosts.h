#pragma once

#include "platform/Net/InterfaceAddresses.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::PairingHosts {

// The most entries normalized returns.
inline constexpr size_t maxHosts = 6;

// How useful an IPv4 address (as text) is to a phone, best first.
enum class Kind { lan = 0, tailscale = 1, other = 2, unusable = 3 };

Kind kind(std::string_view address);

// Trimmed entries without empty ones, without `excluding` and without repeats (both ignoring letter
// case), each in its first spelling; at most maxHosts.
std::vector<std::string> normalized(const std::vector<std::string>& list,
                                    const std::optional<std::string>& excluding = std::nullopt);

// Usable addresses ordered: private networks, then the local name, then Tailscale, then the rest.
std::vector<std::string> order(const std::vector<std::string>& addresses, const std::optional<std::string>& localName);

// The primary host and its fallbacks; "127.0.0.1" and none when there is no candidate.
std::pair<std::string, std::vector<std::string>> linkHosts(const std::vector<std::string>& candidates);

// The host name with ".local": unchanged when it ends in ".local" (any case), with ".local" added when
// it has no domain, nothing when it has another domain or is empty.
std::optional<std::string> localHostName(const std::optional<std::string>& hostName);

// The first address in the Tailscale range (100.64.0.0/10), if any.
std::optional<std::string> tailscaleAddress(const std::vector<std::string>& addresses);

// The same, read from the system: the multicast-DNS name when a responder is reachable and names a
// ".local" host, else the host name by the rule above.
std::vector<std::string> interfaceIPv4s(const InterfaceAddresses& system);
std::optional<std::string> localHostName(const InterfaceAddresses& system);
std::vector<std::string> candidates(const InterfaceAddresses& system);
std::optional<std::string> currentTailscaleAddress(const InterfaceAddresses& system);

}  // namespace kestrune::PairingHosts
