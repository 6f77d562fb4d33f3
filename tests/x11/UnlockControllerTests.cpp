// Unlocking a screen locker by typing: a fake locker on a private X server holds the keyboard grab and
// reads keys until Return; logind's stand-in carries the session's locked hint, which the locker clears
// when the password it reads is right.
#include "platform/linux/DBus/LogindPowerController.h"
#include "platform/linux/X11/PasswordKeystrokes.h"
#include "platform/linux/X11/UnlockController.h"
#include "platform/linux/X11/X11KeyboardGrab.h"
#include "platform/linux/X11/X11ScreenWaker.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/FakeScreenLocker.h"
#include "tests/fixtures/env/LogindMock.h"
#include "tests/fixtures/env/ScopedVariable.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/env/X11Display.h"
#include "tests/fixtures/env/X11EventRecorder.h"
#include "tests/fixtures/env/X11ServerTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Outcome = Unlocking::Outcome;

bool setLayout(const std::string& display, const std::string& layout) {
    return testing::runCommand("setxkbmap -display " + display + " " + layout).status == 0;
}

// No line carries the password, nor any three characters of it in a row.
void expectNoSecret(const std::vector<std::string>& lines, const std::string& password) {
    for (const auto& line : lines) {
        for (size_t at = 0; at + 3 <= password.size(); ++at) {
            EXPECT_EQ(line.find(password.substr(at, 3)), std::string::npos) << "a log line shows the password";
        }
    }
}

class UnlockControllerTest : public testing::X11ServerTest {
protected:
    void SetUp() override {
        X11ServerTest::SetUp();
        logind_ = std::make_unique<testing::LogindMock>(home_.path() / "bus");
        sessionPath_ = logind_->addSession("c7");
        logind_->setLockedHint(sessionPath_, true);
        LogindPowerController::Options options;
        options.screen = std::make_shared<X11ScreenWaker>(display());
        power_ = std::make_shared<LogindPowerController>(std::move(options));
        unlocker_ = std::make_unique<UnlockController>(display(), power_, [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    void TearDown() override {
        unlocker_.reset();
        power_.reset();
        logind_.reset();
    }

    const std::string& display() const { return server->displayName(); }

    std::unique_ptr<testing::FakeScreenLocker> startLocker(const std::string& password) {
        return testing::FakeScreenLocker::start(display(), password,
                                                [this] { logind_->setLockedHint(sessionPath_, false); });
    }

    std::future<Outcome> unlock(const std::string& password) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        unlocker_->unlock(password, [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
        return future;
    }

    static Outcome await(std::future<Outcome>& future) {
        if (future.wait_for(15s) != std::future_status::ready) return Outcome{false, std::string("timed out")};
        return future.get();
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    testing::TempHome home_;
    testing::ScopedVariable sessionId_{"XDG_SESSION_ID", "c7"};
    std::unique_ptr<testing::LogindMock> logind_;
    std::string sessionPath_;
    std::shared_ptr<LogindPowerController> power_;
    std::unique_ptr<UnlockController> unlocker_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(UnlockControllerTest, TheRightPasswordIsTypedIntoTheLockerAndUnlocks) {
    const std::string password = "Pa ss!w0rd";
    auto locker = startLocker(password);
    ASSERT_TRUE(locker);
    auto result = unlock(password);
    const Outcome outcome = await(result);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.reason, std::nullopt);
    EXPECT_THAT(locker->waitForAttempts(1, 1s), ElementsAre(password));
    const auto log = lines();
    EXPECT_THAT(log, ::testing::Contains("unlock: request (password: <redacted>, 10 chars)"));
    EXPECT_THAT(log, ::testing::Contains("unlock: ok"));
    expectNoSecret(log, password);
}

TEST_F(UnlockControllerTest, AWrongPasswordStaysLockedAndIsReportedFourSecondsAfterTyping) {
    auto locker = startLocker("r1ght#Pw");
    ASSERT_TRUE(locker);
    auto result = unlock("wr0ng#Pw");
    EXPECT_THAT(locker->waitForAttempts(1, 5s), ElementsAre("wr0ng#Pw"));
    const auto typed = std::chrono::steady_clock::now();
    const Outcome outcome = await(result);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.reason, "wrongPassword");
    // Sixteen polls a quarter second apart: the verdict comes no sooner than 4 s after Return.
    EXPECT_GE(std::chrono::steady_clock::now() - typed, 3900ms);
    EXPECT_THAT(lines(), ::testing::Contains("unlock: still locked after typing"));
    expectNoSecret(lines(), "wr0ng#Pw");
}

TEST_F(UnlockControllerTest, AnUnlockedSessionGetsNotLockedAndNoKeystroke) {
    logind_->setLockedHint(sessionPath_, false);
    auto locker = startLocker("secret");
    ASSERT_TRUE(locker);
    auto result = unlock("secret");
    const Outcome outcome = await(result);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.reason, "notLocked");
    EXPECT_THAT(locker->waitForAttempts(1, 300ms), IsEmpty());
    EXPECT_EQ(locker->keyPresses(), 0u);
    EXPECT_THAT(lines(), ::testing::Contains("unlock: not locked"));
}

// The session says locked, yet nothing holds the keyboard: the password would land in whatever window
// has the focus. Nothing is typed.
TEST_F(UnlockControllerTest, LockedWithoutALockerHoldingTheKeyboardGetsNotLockedAndNoKeystroke) {
    auto window = testing::X11EventRecorder::start(display(), 0, 0, 300, 300);
    ASSERT_TRUE(window);
    auto result = unlock("secret");
    const Outcome outcome = await(result);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.reason, "notLocked");
    for (const auto& event : window->waitFor(1, 300ms)) {
        EXPECT_NE(event.kind, testing::RecordedInputEvent::Kind::keyPress) << "a key reached an ordinary window";
    }
}

TEST_F(UnlockControllerTest, APasswordTheLayoutCannotTypeGetsLayoutAndNoKeystroke) {
    ASSERT_TRUE(setLayout(display(), "us"));
    auto locker = startLocker("grüße");
    ASSERT_TRUE(locker);
    auto result = unlock("grüße");
    const Outcome outcome = await(result);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.reason, "layout");
    EXPECT_EQ(locker->keyPresses(), 0u);
    EXPECT_THAT(lines(), ::testing::Contains("unlock: password contains characters the active layout can't type"));
}

TEST_F(UnlockControllerTest, AGermanLayoutTypesItsOwnCharacters) {
    ASSERT_TRUE(setLayout(display(), "de"));
    // Umlauts and ß on their own keys, § with Shift, € and µ on the third level.
    const std::string password = "Käse€ßÖ§µ";
    auto locker = startLocker(password);
    ASSERT_TRUE(locker);
    auto result = unlock(password);
    const Outcome outcome = await(result);
    EXPECT_TRUE(outcome.ok) << outcome.reason.value_or("");
    EXPECT_THAT(locker->waitForAttempts(1, 1s), ElementsAre(password));
    ASSERT_TRUE(setLayout(display(), "us"));
    for (const char* character : {"ä", "€", "ß", "Ö", "§", "µ"}) {
        for (const auto& line : lines()) EXPECT_EQ(line.find(character), std::string::npos) << line;
    }
}

// Unlocks run one at a time, in order: the second request's keys follow the first one's Return and
// verdict, never mixed into them.
TEST_F(UnlockControllerTest, TwoRequestsRunOneAfterTheOther) {
    auto locker = startLocker("second");
    ASSERT_TRUE(locker);
    std::mutex orderMutex;
    std::vector<std::string> order;
    std::promise<void> bothDone;
    auto record = [&](std::string which) {
        return [&, which](Outcome outcome) {
            std::lock_guard lock(orderMutex);
            order.push_back(which + (outcome.ok ? " ok" : " " + outcome.reason.value_or("")));
            if (order.size() == 2) bothDone.set_value();
        };
    };
    unlocker_->unlock("first", record("first"));
    unlocker_->unlock("second", record("second"));
    ASSERT_EQ(bothDone.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_THAT(order, ElementsAre("first wrongPassword", "second ok"));
    EXPECT_THAT(locker->waitForAttempts(2, 1s), ElementsAre("first", "second"));
}

// Shutting down mid-unlock cuts the waits short: the unlock under way and the one waiting behind it
// both complete, and the password of the waiting one is never typed.
TEST_F(UnlockControllerTest, ShuttingDownCompletesEveryUnlockWithoutTypingTheWaitingOne) {
    auto locker = startLocker("r1ght#Pw");
    ASSERT_TRUE(locker);
    auto running = unlock("wr0ng#Pw");
    auto waiting = unlock("r1ght#Pw");
    ASSERT_THAT(locker->waitForAttempts(1, 5s), ElementsAre("wr0ng#Pw"));
    unlocker_.reset();
    ASSERT_EQ(running.wait_for(0s), std::future_status::ready);
    ASSERT_EQ(waiting.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(running.get().reason, "wrongPassword");
    EXPECT_EQ(waiting.get().reason, "notLocked");
    EXPECT_THAT(locker->waitForAttempts(2, 300ms), ElementsAre("wr0ng#Pw"));
}

// Which characters a password may hold, per layout: the space but no other whitespace, no control
// characters, and only what a key of the active group gives.
TEST_F(UnlockControllerTest, CanTypeFollowsTheActiveLayout) {
    struct Case {
        const char* layout;
        std::string password;
        bool typeable;
    };
    const std::vector<Case> cases = {
        {"us", "", true},
        {"us", "abc XYZ 123 !@#$%^&*()_+-=[]{};':\",./<>?`~\\|", true},
        {"us", "tab\there", false},
        {"us", "line\nbreak", false},
        {"us", "cr\rhere", false},
        {"us", "nel\xc2\x85", false},          // U+0085
        {"us", "ls\xe2\x80\xa8", false},       // U+2028
        {"us", "ps\xe2\x80\xa9", false},       // U+2029
        {"us", "nbsp\xc2\xa0", false},         // U+00A0: whitespace
        {"us", std::string("nul\0x", 5), false},
        {"us", "del\x7f", false},
        {"us", "bad\xff", false},              // not UTF-8
        {"us", "grüße", false},
        {"us", "€", false},
        {"de", "grüße", true},
        {"de", "€µ§°", true},
        {"de", "ñ", false},
        {"us,de", "ä", false},                 // the second group is not the active layout
    };
    auto connection = testing::X11Display::open(display());
    ASSERT_TRUE(connection);
    for (const auto& c : cases) {
        ASSERT_TRUE(setLayout(display(), "-layout " + std::string(c.layout)));
        auto keystrokes = PasswordKeystrokes::forActiveLayout(connection->get());
        ASSERT_TRUE(keystrokes);
        EXPECT_EQ(keystrokes->canType(c.password), c.typeable) << c.layout << ": " << c.password;
    }
    ASSERT_TRUE(setLayout(display(), "us"));
}

TEST_F(UnlockControllerTest, AKeyboardGrabIsSeenOnlyWhileAnotherClientHoldsIt) {
    auto connection = testing::X11Display::open(display());
    ASSERT_TRUE(connection);
    EXPECT_FALSE(keyboardGrabbedByAnotherClient(connection->get()));
    {
        auto locker = startLocker("x");
        ASSERT_TRUE(locker);
        EXPECT_TRUE(keyboardGrabbedByAnotherClient(connection->get()));
    }
    // Our own check let its grab go: the next client can grab.
    EXPECT_FALSE(keyboardGrabbedByAnotherClient(connection->get()));
    auto locker = startLocker("x");
    EXPECT_TRUE(locker);
}

}  // namespace
}  // namespace kestrune
