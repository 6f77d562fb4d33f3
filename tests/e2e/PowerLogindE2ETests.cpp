// The server as the host program composes it, with logind's stand-in on a private system bus: a phone's
// session holds the idle inhibitor until it ends, and the phone's lock, wake and sleep requests reach
// logind and the X display.
#include "core/Protocol/Message.h"
#include "tests/fixtures/env/LogindMock.h"
#include "tests/fixtures/env/PollUntil.h"
#include "tests/fixtures/env/ScopedVariable.h"
#include "tests/fixtures/env/StreamingHost.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/env/X11Helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

using ::testing::ElementsAre;

TEST(PowerLogindE2E, APhonesSessionKeepsTheComputerAwakeAndItsPowerRequestsReachLogind) {
    if (testing::testDisplayName().empty()) GTEST_SKIP() << "needs an X display";
    testing::TempHome home;
    testing::LogindMock logind(home.path() / "bus");
    logind.addSession("c4");
    testing::ScopedVariable sessionId("XDG_SESSION_ID", "c4");

    auto host = testing::StreamingHost::start("");
    ASSERT_TRUE(host);
    auto phone = host->connectPhone();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(host->waitLine("power: held awake for a session", 5));
    auto held = logind.inhibitors();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].what, "idle");

    phone->send(msg::LockRequest{});
    ASSERT_TRUE(host->waitLine("power: session lock requested", 5));
    EXPECT_THAT(logind.calls("/org/freedesktop/login1", "LockSession"), ElementsAre(ElementsAre("c4")));

    phone->send(msg::WakeRequest{});
    auto woken = host->waitLine("power: display woken", 5);
    ASSERT_TRUE(woken);
    EXPECT_EQ(*woken, "power: display woken (screen saver reset, idle hint cleared)");

    phone->send(msg::SleepRequest{});
    ASSERT_TRUE(host->waitLine("power: sleep requested", 5));
    EXPECT_THAT(logind.calls("/org/freedesktop/login1", "Suspend"), ElementsAre(ElementsAre("false")));

    // The session ends: the inhibitor goes with it.
    phone->close();
    EXPECT_TRUE(testing::pollUntil([&] { return logind.inhibitors().empty(); }));
}

}  // namespace
}  // namespace kestrune
