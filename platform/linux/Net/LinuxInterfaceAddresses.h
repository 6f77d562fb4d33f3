#pragma once

#include "platform/Net/InterfaceAddresses.h"

namespace kestrune {

// Interface addresses from getifaddrs/getnameinfo, the host name from gethostname, and the name the
// Avahi daemon announces when one is reachable on the system bus.
class LinuxInterfaceAddresses final : public InterfaceAddresses {
public:
    std::vector<std::string> ipv4Addresses() const override;
    std::optional<std::string> hostName() const override;
    std::optional<std::string> multicastHostName() const override;
};

}  // namespace kestrune
