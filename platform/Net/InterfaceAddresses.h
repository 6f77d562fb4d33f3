#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// What the host knows about its own network presence: the IPv4 addresses of its interfaces and its
// host names. Every call reads the system's current state; failures give empty results.
class InterfaceAddresses {
public:
    virtual ~InterfaceAddresses() = default;
    // IPv4 addresses of interfaces that are up and not loopback, as numeric text, in the system's
    // order, duplicates included.
    virtual std::vector<std::string> ipv4Addresses() const = 0;
    // The system host name (at most 256 bytes), or nothing.
    virtual std::optional<std::string> hostName() const = 0;
    // The name the local multicast-DNS responder announces for this host (e.g. "name.local"), when a
    // responder is reachable; nothing otherwise.
    virtual std::optional<std::string> multicastHostName() const = 0;
};

}  // namespace kestrune
