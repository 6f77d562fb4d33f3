/*
 * Checks that advertising a service when no daemon can be reached yields a null advertisement and
 * a single log line carrying both the failure and the service type, with the bus address in the
 * environment replaced meanwhile.
 */
#include "platform/linux/AvahiAdvertiser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune {
namespace {

TEST(AvahiAdvertiser, WithoutADaemonLogsOneLineAndGoesOn) {
    // No system bus at this address: the daemon cannot be reached.
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied because a later setenv may invalidate the pointer from getenv; afterwards that
    // pointer is only tested for null.
    std::string previous = saved ? saved : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kestrune-test-bus", 1);
    std::mutex mutex;
    std::vector<std::string> lines;
    AvahiAdvertiser advertiser([&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    auto advertisement = advertiser.advertise("Desk", "_kestrune._tcp", 51920);
    EXPECT_EQ(advertisement, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("avahi-daemon not reachable"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("_kestrune._tcp"), std::string::npos) << lines[0];
    if (saved) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace kestrune
