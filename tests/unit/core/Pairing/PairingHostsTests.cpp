/*
 * Checks how the addresses offered to a phone are classified, ordered and trimmed. Each address
 * gets a kind, which decides its place in the list or drops it; the local host name is slotted in
 * between, and the finished list splits into a primary host and fallbacks. FakeInterfaces feeds
 * fixed addresses and names into that path, while the last test reads the real machine and so
 * checks only the form of the results.
 */
#include "core/Pairing/PairingHosts.h"

#include "platform/linux/Net/LinuxInterfaceAddresses.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using PairingHosts::Kind;

TEST(PairingHosts, KindTable) {
    struct Case {
        const char* address;
        Kind kind;
    };
    const Case cases[] = {
        {"10.0.0.1", Kind::lan},          {"172.16.0.1", Kind::lan},         {"172.31.255.255", Kind::lan},
        {"192.168.1.20", Kind::lan},      {"172.15.0.1", Kind::other},       {"172.32.0.1", Kind::other},
        {"100.64.0.1", Kind::tailscale},  {"100.127.255.1", Kind::tailscale}, {"100.63.0.1", Kind::other},
        {"100.128.0.1", Kind::other},     {"203.0.113.7", Kind::other},      {"223.255.255.255", Kind::other},
        {"224.0.0.1", Kind::unusable},    {"255.255.255.255", Kind::unusable}, {"127.0.0.1", Kind::unusable},
        {"0.1.2.3", Kind::unusable},      {"169.254.3.4", Kind::unusable},   {"169.253.3.4", Kind::other},
        {"10.0.0", Kind::unusable},       {"10.0.0.1.5", Kind::unusable},    {"DeskBox.local", Kind::unusable},
        {"", Kind::unusable},             {"10.0.0.256", Kind::unusable},    {"10..0.0.1", Kind::lan},
    };
    for (const auto& c : cases) EXPECT_EQ(PairingHosts::kind(c.address), c.kind) << c.address;
}

TEST(PairingHosts, OrderPutsLanThenNameThenTailscaleThenOthers) {
    // The input is deliberately out of order. Loopback and link-local addresses drop out, and the
    // name lands after the LAN address and before the Tailscale one.
    auto ordered = PairingHosts::order({"127.0.0.1", "203.0.113.7", "169.254.3.4", "100.101.2.3", "192.168.1.20"},
                                       std::string("DeskBox.local"));
    EXPECT_EQ(ordered, (std::vector<std::string>{"192.168.1.20", "DeskBox.local", "100.101.2.3", "203.0.113.7"}));

    // Duplicates from two interfaces appear once; nine usable addresses give six.
    EXPECT_EQ(PairingHosts::order({"10.0.0.2", "10.0.0.2"}, std::nullopt), (std::vector<std::string>{"10.0.0.2"}));
    std::vector<std::string> nine;
    // All nine are of one kind, so they keep their input order and the cut falls on the last
    // three.
    for (int i = 1; i <= 9; ++i) nine.push_back("10.0.0." + std::to_string(i));
    auto six = PairingHosts::order(nine, std::nullopt);
    EXPECT_EQ(six.size(), PairingHosts::maxHosts);
    EXPECT_EQ(six.front(), "10.0.0.1");
}

TEST(PairingHosts, NormalizedAndLinkHosts) {
    // Entries are trimmed, then compared without regard to case, and the first spelling wins. The
    // second argument is a host to leave out: "X" removes "x".
    EXPECT_EQ(PairingHosts::normalized({" a.local ", "A.LOCAL", "", "b", "x"}, std::string("X")),
              (std::vector<std::string>{"a.local", "b"}));
    auto [primary, fallbacks] = PairingHosts::linkHosts({"192.168.1.20", "DeskBox.local", "192.168.1.20"});
    EXPECT_EQ(primary, "192.168.1.20");
    EXPECT_EQ(fallbacks, (std::vector<std::string>{"DeskBox.local"}));
    // An empty list still gives a primary host, the loopback address, so a link can be built.
    auto none = PairingHosts::linkHosts({});
    EXPECT_EQ(none.first, "127.0.0.1");
    EXPECT_TRUE(none.second.empty());
}

// A single label gains ".local", and a name already ending in it, in any case, is kept as written.
// A name in another domain is refused, not rewritten.
TEST(PairingHosts, LocalHostNameRule) {
    EXPECT_EQ(PairingHosts::localHostName(std::string("DESKBOX.LOCAL")), "DESKBOX.LOCAL");
    EXPECT_EQ(PairingHosts::localHostName(std::string("deskbox")), "deskbox.local");
    EXPECT_EQ(PairingHosts::localHostName(std::string("deskbox.example.com")), std::nullopt);
    EXPECT_EQ(PairingHosts::localHostName(std::string("")), std::nullopt);
    EXPECT_EQ(PairingHosts::localHostName(std::optional<std::string>{}), std::nullopt);
}

class FakeInterfaces final : public InterfaceAddresses {
public:
    std::vector<std::string> addresses;
    std::optional<std::string> name;
    std::optional<std::string> announced;
    std::vector<std::string> ipv4Addresses() const override { return addresses; }
    std::optional<std::string> hostName() const override { return name; }
    std::optional<std::string> multicastHostName() const override { return announced; }
};

TEST(PairingHosts, CandidatesPreferTheAnnouncedName) {
    FakeInterfaces system;
    // Tailscale comes first here, so the expected order proves that sorting took place. With no
    // announced name, "box" is completed to "box.local".
    system.addresses = {"100.100.1.1", "192.168.0.9"};
    system.name = "box";
    EXPECT_EQ(PairingHosts::candidates(system), (std::vector<std::string>{"192.168.0.9", "box.local", "100.100.1.1"}));
    system.announced = "box-2.local";  // the responder renamed the host after a conflict
    EXPECT_EQ(PairingHosts::candidates(system), (std::vector<std::string>{"192.168.0.9", "box-2.local", "100.100.1.1"}));
    EXPECT_EQ(PairingHosts::currentTailscaleAddress(system), "100.100.1.1");
}

TEST(LinuxInterfaceAddresses, ReadsTheSystemWithoutLoopback) {
    LinuxInterfaceAddresses system;
    // May run zero times on a machine with no other interface, which still passes.
    for (const auto& address : system.ipv4Addresses()) {
        EXPECT_NE(address, "127.0.0.1");
        EXPECT_EQ(std::count(address.begin(), address.end(), '.'), 3) << address;
    }
    auto name = system.hostName();
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->empty());
    (void)system.multicastHostName();  // nothing without a daemon, and never a hang
}

}  // namespace
}  // namespace kestrune
