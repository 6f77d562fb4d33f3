// The phone unlocks the desktop: the server as the host program composes it, on a private X server with
// a screen locker holding the keyboard and logind's stand-in carrying the session's locked hint.
#include "core/Channel/SecureChannel.h"
#include "core/Protocol/Message.h"
#include "tests/fixtures/env/FakeScreenLocker.h"
#include "tests/fixtures/env/LogindMock.h"
#include "tests/fixtures/env/ScopedVariable.h"
#include "tests/fixtures/env/StreamingHost.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/env/X11Helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

// Two requests in a row, a wrong password then the right one: the results come back in order, each
// with its own id, the locker sees two whole attempts one after the other, and neither the server's log
// nor the channel trace ever shows a password.
TEST(UnlockE2E, APhoneUnlocksTheScreenLockerAndNoPasswordReachesTheLogs) {
    auto xserver = testing::X11TestServer::start(1280, 720);
    ASSERT_TRUE(xserver);
    testing::TempHome home;
    testing::LogindMock logind(home.path() / "bus");
    const std::string sessionPath = logind.addSession("c9");
    testing::ScopedVariable sessionId("XDG_SESSION_ID", "c9");
    logind.setLockedHint(sessionPath, true);

    const std::string wrong = "wr0ng#Pw", right = "r1ght%Pw";
    auto locker = testing::FakeScreenLocker::start(xserver->displayName(), right,
                                                   [&] { logind.setLockedHint(sessionPath, false); });
    ASSERT_TRUE(locker);

    std::mutex traceMutex;
    std::vector<std::string> trace;
    SecureChannel::setTrace([&](std::string_view line) {
        std::lock_guard lock(traceMutex);
        trace.emplace_back(line);
    });

    auto host = testing::StreamingHost::start(xserver->displayName());
    ASSERT_TRUE(host);
    auto phone = host->connectPhone();
    ASSERT_TRUE(phone);

    msg::UnlockRequest first;
    first.id = 41;
    first.password = wrong;
    msg::UnlockRequest second;
    second.id = 42;
    second.password = right;
    phone->send(first);
    phone->send(second);

    auto one = phone->next<msg::UnlockResult>(15);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (msg::UnlockResult{41, false, std::string("wrongPassword")}));
    auto two = phone->next<msg::UnlockResult>(15);
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, (msg::UnlockResult{42, true, std::nullopt}));
    EXPECT_THAT(locker->waitForAttempts(2, 1s), ElementsAre(wrong, right));

    EXPECT_TRUE(host->waitLine("unlock: ok", 5));
    std::vector<std::string> lines = host->lines();
    EXPECT_THAT(lines, Contains("unlock: request (password: <redacted>, 8 chars)"));
    phone->close();
    host.reset();
    SecureChannel::setTrace(nullptr);
    {
        std::lock_guard lock(traceMutex);
        EXPECT_THAT(trace, Contains(::testing::HasSubstr("channel rx")));
        lines.insert(lines.end(), trace.begin(), trace.end());
    }
    for (const std::string& password : {wrong, right}) {
        for (const auto& line : lines) {
            for (size_t at = 0; at + 3 <= password.size(); ++at) {
                EXPECT_EQ(line.find(password.substr(at, 3)), std::string::npos) << "password shown in: " << line;
            }
        }
    }
}

}  // namespace
}  // namespace kestrune
