// The power controller against python3-dbusmock's logind on a private system bus: the idle inhibitor,
// suspend, locking our session, its lock state and idle hint, and what happens without logind.
#include "platform/linux/DBus/LogindPowerController.h"
#include "tests/fixtures/env/LogindMock.h"
#include "tests/fixtures/env/PollUntil.h"
#include "tests/fixtures/env/ScopedVariable.h"
#include "tests/fixtures/env/TempHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using testing::ScopedVariable;

// Collects what the controller logs so a test can compare the lines word for word. The lock is
// needed because the many-threads test has four threads calling a controller that logs through
// this one object.
class LogLines {
public:
    // The returned function keeps a pointer to this object, so the LogLines must outlive every
    // controller it was given to. The fixture ensures this by declaring log before power and by
    // resetting power first in TearDown.
    LogHook hook() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        };
    }
    // Hands over the lines and leaves the list empty, so each call sees only what was logged since
    // the one before.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

const std::string managerPath = "/org/freedesktop/login1";

class LogindPowerControllerTest : public ::testing::Test {
protected:
    // The home comes first because the mock keeps its bus beneath it. The session added here has
    // the id that the sessionId member puts into XDG_SESSION_ID.
    void SetUp() override {
        home = std::make_unique<testing::TempHome>();
        logind = std::make_unique<testing::LogindMock>(home->path() / "bus");
        sessionPath = logind->addSession("c7");
    }
    // Reverse order of SetUp: the controller goes while its bus still runs, and the bus goes
    // before the folder it lives in.
    void TearDown() override {
        power.reset();
        logind.reset();
        home.reset();
    }
    // A second call in one test replaces the controller. The new one is built before the old one
    // is destroyed, so for a moment both exist.
    LogindPowerController& make() {
        power = std::make_unique<LogindPowerController>(LogindPowerController::Options{}, log.hook());
        return *power;
    }
    // Polls instead of comparing once, because logind learns of a release from the closed
    // descriptor, some time after the controller's call has returned.
    bool inhibitorsSettleAt(size_t count) {
        return testing::pollUntil([&] { return logind->inhibitors().size() == count; });
    }

    std::unique_ptr<testing::TempHome> home;
    std::unique_ptr<testing::LogindMock> logind;
    std::string sessionPath;
    ScopedVariable sessionId{"XDG_SESSION_ID", "c7"};
    LogLines log;
    std::unique_ptr<LogindPowerController> power;
};

TEST_F(LogindPowerControllerTest, KeepAwakeIsOneIdleInhibitorHeldUntilReleased) {
    auto& controller = make();
    controller.holdAwake();
    auto held = logind->inhibitors();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].what, "idle");
    EXPECT_EQ(held[0].who, "Varno");
    EXPECT_EQ(held[0].why, "Varno session active");
    EXPECT_EQ(held[0].mode, "block");

    // A second hold replaces the first: the old descriptor is closed, one inhibitor stays.
    controller.holdAwake();
    EXPECT_TRUE(inhibitorsSettleAt(1)) << logind->inhibitors().size() << " inhibitors";
    // Each hold logs its own line, even the one that only replaces an earlier hold. Taking the
    // lines here also clears them for the check after the releases.
    EXPECT_THAT(log.take(), ElementsAre("power: held awake for a session", "power: held awake for a session"));

    controller.releaseAwake();
    EXPECT_TRUE(inhibitorsSettleAt(0));
    // Releasing again, or with nothing held, does nothing.
    controller.releaseAwake();
    // Covers both releases above: neither the one that gave up the inhibitor nor the one with
    // nothing held logs a line.
    EXPECT_TRUE(log.take().empty());
}

TEST_F(LogindPowerControllerTest, DestroyingTheControllerDropsAHeldInhibitor) {
    make().holdAwake();
    // Confirms that the inhibitor existed; without this, the zero below would also pass if nothing
    // had ever been held.
    ASSERT_EQ(logind->inhibitors().size(), 1u);
    power.reset();
    EXPECT_TRUE(inhibitorsSettleAt(0));
}

TEST_F(LogindPowerControllerTest, SleepAsksLogindToSuspendWithoutInteraction) {
    make().sleep();
    // The outer ElementsAre demands exactly one call, the inner one lists its arguments. The
    // single "false" is Suspend's interactive flag.
    EXPECT_THAT(logind->calls(managerPath, "Suspend"), ElementsAre(ElementsAre("false")));
    EXPECT_THAT(log.take(), ElementsAre("power: sleep requested"));
}

TEST_F(LogindPowerControllerTest, LockLocksOurSessionFoundByIdOrByProcess) {
    struct Case {
        const char* name;
        std::optional<std::string> environment;
        std::string expectedId;
    };
    const std::string byPid = logind->addSession("c9");
    // The lookup by process answers c9 while the environment names c7, so the two ways of finding
    // the session give different ids and the first case shows that the variable wins.
    logind->answerSessionByPid(byPid);
    for (const Case& c : {Case{"XDG_SESSION_ID", "c7", "c7"}, Case{"GetSessionByPID", std::nullopt, "c9"}}) {
        SCOPED_TRACE(c.name);
        // Hides the fixture's own value for one pass and puts it back at the end of the pass. With
        // nullopt, the id has to come from the lookup by process.
        ScopedVariable id("XDG_SESSION_ID", c.environment);
        // The mock's record of calls grows across the passes, so the test counts from here: 0 to 1
        // in the first pass, 1 to 2 in the second.
        const size_t before = logind->calls(managerPath, "LockSession").size();
        make().lock();
        auto calls = logind->calls(managerPath, "LockSession");
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_THAT(calls.back(), ElementsAre(c.expectedId));
        EXPECT_THAT(log.take(), ElementsAre("power: session lock requested"));
    }
}

TEST_F(LogindPowerControllerTest, IsLockedFollowsTheSessionsLockedHint) {
    auto& controller = make();
    // One controller is asked three times while the hint changes in between, so an answer
    // remembered from the first call would fail.
    EXPECT_FALSE(controller.isLocked());
    logind->setLockedHint(sessionPath, true);
    EXPECT_TRUE(controller.isLocked());
    logind->setLockedHint(sessionPath, false);
    EXPECT_FALSE(controller.isLocked());
    EXPECT_TRUE(log.take().empty());
}

TEST_F(LogindPowerControllerTest, WakeTellsLogindTheSessionIsNoLongerIdleAndHoldsNothing) {
    make().wakeDisplay();
    EXPECT_THAT(logind->calls(sessionPath, "SetIdleHint"), ElementsAre(ElementsAre("false")));
    EXPECT_THAT(log.take(), ElementsAre("power: display woken (idle hint cleared)"));
    EXPECT_TRUE(logind->inhibitors().empty());
}

TEST_F(LogindPowerControllerTest, CallsWorkAgainOnceTheBusComesBack) {
    auto& controller = make();
    controller.sleep();
    // The bus and logind go away and come back (at a new address here).
    logind.reset();
    // The same controller is used throughout: it must survive the lost connection, report the
    // failure, and connect anew for the third call.
    controller.sleep();
    logind = std::make_unique<testing::LogindMock>(home->path() / "bus2");
    logind->addSession("c7");
    controller.sleep();
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "power: sleep requested");
    EXPECT_THAT(lines[1], HasSubstr("power: sleep failed ("));
    EXPECT_EQ(lines[2], "power: sleep requested");
    // The new mock starts with an empty record. The first request went to the old mock and the
    // second to nobody, which leaves one.
    EXPECT_EQ(logind->calls(managerPath, "Suspend").size(), 1u);
}

TEST_F(LogindPowerControllerTest, CallsFromManyThreadsAtOnceLeaveNothingHeldAfterRelease) {
    auto& controller = make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&controller, t] {
            for (int i = 0; i < 10; ++i) {
                // Even threads hold and release while odd threads query and wake, so all four
                // operations overlap on one controller. Each even thread ends its round with a
                // hold.
                if (t % 2 == 0) {
                    controller.holdAwake();
                    controller.releaseAwake();
                    controller.holdAwake();
                } else {
                    controller.isLocked();
                    controller.wakeDisplay();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Whichever even thread acts last, its last act is a hold, so one inhibitor must remain after
    // the joins. A single release then clears it although 40 holds were made: holds are replaced,
    // not counted.
    EXPECT_TRUE(inhibitorsSettleAt(1));
    controller.releaseAwake();
    EXPECT_TRUE(inhibitorsSettleAt(0));
}

// Without logind each operation logs why and returns; the lock state is "unlocked".
TEST(LogindPowerControllerWithoutLogind, EveryOperationLogsItsFailureAndReturns) {
    testing::TempHome home;
    ScopedVariable sessionId("XDG_SESSION_ID", "c7");
    struct Case {
        const char* name;
        bool busRuns;  // a system bus without logind on it, or no bus at all
        const char* reason;
    };
    for (const Case& c : {Case{"no bus", false, "system bus unreachable: "},
                          Case{"no logind", true, "org.freedesktop.DBus.Error.ServiceUnknown"}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<testing::LogindMock> bus;
        // Filled only in the case without a bus. It is declared outside the branch so that the
        // address stays in force until the controller, declared later, has been destroyed.
        std::optional<ScopedVariable> address;
        if (c.busRuns) {
            bus = std::make_unique<testing::LogindMock>(home.path() / "bus");
            bus->stop();
        } else {
            address.emplace("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home.path() / "absent").string());
        }
        LogLines log;
        LogindPowerController controller({}, log.hook());
        controller.holdAwake();
        // Nothing was held, so this logs nothing: six operations give five lines, in the order of
        // the prefixes below.
        controller.releaseAwake();
        controller.lock();
        controller.sleep();
        controller.wakeDisplay();
        EXPECT_FALSE(controller.isLocked());
        const auto lines = log.take();
        const std::vector<std::string> prefixes = {"power: hold-awake inhibitor failed (", "power: session lock failed (",
                                                   "power: sleep failed (", "power: wake failed (",
                                                   "power: lock state unknown, taken as unlocked ("};
        // Must stop the test on a mismatch, since the loop below indexes prefixes by the position
        // in lines.
        ASSERT_EQ(lines.size(), prefixes.size()) << ::testing::PrintToString(lines);
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i];
            EXPECT_THAT(lines[i], HasSubstr(c.reason));
            EXPECT_EQ(lines[i].back(), ')') << lines[i];
        }
    }
}

}  // namespace
}  // namespace kestrune
