/*
 * Answers which IPv4 addresses and names this machine can be reached by, asking the system afresh
 * on each call and keeping nothing between calls. Failures do not throw: they give an empty list
 * or an empty optional.
 */
#include "platform/linux/Net/LinuxInterfaceAddresses.h"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace kestrune {

std::vector<std::string> LinuxInterfaceAddresses::ipv4Addresses() const {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0 || list == nullptr) return addresses;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs also lists interfaces that have no address, so this test must come before the
        // family is read.
        if (entry->ifa_addr == nullptr) continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        if (entry->ifa_addr->sa_family != AF_INET) continue;
        std::array<char, 1025> text{};
        // NI_NUMERICHOST gives the dotted form without a name lookup on the network. An entry that
        // cannot be converted is skipped and the others are kept.
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), text.data(), text.size(), nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        addresses.emplace_back(text.data());
    }
    freeifaddrs(list);
    return addresses;
}

std::optional<std::string> LinuxInterfaceAddresses::hostName() const {
    // The array is zeroed and one byte longer than the size passed on, so the text ends in a zero
    // even if a long name is cut off without one.
    std::array<char, 257> name{};
    if (gethostname(name.data(), 256) != 0) return std::nullopt;
    return std::string(name.data());
}

std::optional<std::string> LinuxInterfaceAddresses::multicastHostName() const {
    // A client without the "no fail" flag fails at once when no daemon answers on the system bus.
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (poll == nullptr) return std::nullopt;
    int error = 0;
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
    std::optional<std::string> name;
    if (client != nullptr) {
        // The name is copied into the string before the client that owns it is freed. A null or
        // empty name leaves the result empty.
        if (const char* fqdn = avahi_client_get_host_name_fqdn(client); fqdn != nullptr && *fqdn != '\0') name = fqdn;
        avahi_client_free(client);
    }
    // The poll goes last because the client was built on it.
    avahi_simple_poll_free(poll);
    return name;
}

}  // namespace kestrune
