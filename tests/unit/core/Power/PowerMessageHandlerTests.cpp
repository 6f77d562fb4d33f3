/*
 * Feeds decoded JSON messages to a PowerMessageHandler and checks what comes out at its edges: the
 * stored policy, the calls on the power controller, the passwords given to the unlocker, the log
 * lines and the messages on a session's channel. Policy, lock, sleep and wake take effect before
 * handle() returns. An unlock result comes later: the fake holds the completion, and the answer
 * reaches the channel by way of the serial queue. A test for a result must therefore call
 * finish(), then settle(), and only then read results().
 */
#include "core/Power/PowerMessageHandler.h"
#include "core/Protocol/MessageCodec.h"
#include "core/Session/Session.h"
#include "platform/Runtime/SerialQueue.h"
#include "tests/fixtures/fakes/FakeSessionParts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Activity is decided by address, so a test makes another session the active one by pointing
// active at it.
class FakeContext final : public PowerSessionContext {
public:
    bool isActive(const Session& session) const override { return &session == active; }
    void setDisconnectPolicy(const DisconnectPolicy& policy) override { policies.push_back(policy); }
    const Session* active = nullptr;
    std::vector<DisconnectPolicy> policies;
};

class RecordingPower final : public PowerControlling {
public:
    void lock() override { calls.push_back("lock"); }
    void sleep() override { calls.push_back("sleep"); }
    void wakeDisplay() override { calls.push_back("wake"); }
    bool isLocked() override { return true; }
    std::vector<std::string> calls;
};

// Holds each unlock until the test finishes it, with the password it was given.
class HeldUnlocker final : public Unlocking {
public:
    void unlock(const std::string& password, std::function<void(Outcome)> completion) override {
        std::lock_guard lock(mutex);
        // Password and completion are added under one lock, so the same index in both lists
        // belongs to the same request.
        passwords.push_back(password);
        completions.push_back(std::move(completion));
    }
    // Runs the completion after the lock is released; one that came back to unlock() would
    // otherwise deadlock on the mutex. The entry stays in the list, so later indexes don't shift,
    // and at() throws for an unlock that was never requested.
    void finish(size_t index, Outcome outcome) {
        std::function<void(Outcome)> completion;
        {
            std::lock_guard lock(mutex);
            completion = completions.at(index);
        }
        completion(std::move(outcome));
    }
    std::mutex mutex;
    std::vector<std::string> passwords;
    std::vector<std::function<void(Outcome)>> completions;
};

// The order of the members matters, since they are initialised from top to bottom: newSession()
// appends to channels, and the handler takes the queue and the fakes. The constructor body runs
// last, when both context and session exist.
struct Fixture {
    Fixture() { context->active = session.get(); }

    // Channels are kept in order of creation, so the first session's messages are results(0) and a
    // replacement's are results(1), even after the session itself has gone.
    std::shared_ptr<Session> newSession() {
        auto channel = std::make_shared<testing::RecordingChannel>();
        channels.push_back(channel);
        return std::make_shared<Session>(channel);
    }
    void handle(std::string_view json, Session& on) { handler->handle(MessageCodec::decode(json), on); }
    void handle(std::string_view json) { handle(json, *session); }
    // Waits until the results hopped back to the server queue have been sent.
    void settle() { queue.sync([] {}); }
    std::vector<msg::UnlockResult> results(size_t channel = 0) {
        return channels.at(channel)->messagesOf<msg::UnlockResult>();
    }

    SerialQueue queue{"test.power"};
    std::vector<std::shared_ptr<testing::RecordingChannel>> channels;
    std::shared_ptr<Session> session = newSession();
    std::shared_ptr<FakeContext> context = std::make_shared<FakeContext>();
    std::shared_ptr<RecordingPower> power = std::make_shared<RecordingPower>();
    std::shared_ptr<HeldUnlocker> unlocker = std::make_shared<HeldUnlocker>();
    std::vector<std::string> logs;
    std::shared_ptr<PowerMessageHandler> handler = std::make_shared<PowerMessageHandler>(
        context, power, unlocker, queue, [this](std::string_view line) { logs.emplace_back(line); });
};

TEST(PowerMessageHandler, StoresTheDisconnectPolicyAsTheRulesSay) {
    struct Case {
        const char* json;
        DisconnectPolicy stored;
    };
    // The codec leaves a missing graceMs unset; the 5000 is filled in later. An action is matched
    // with its case, so "Sleep" turns into "nothing" while its grace of 100 is kept.
    const std::vector<Case> cases = {
        {R"({"type":"disconnectPolicy","onDisconnect":"lock"})", {"lock", 5000}},
        {R"({"type":"disconnectPolicy","onDisconnect":"sleep","graceMs":1200})", {"sleep", 1200}},
        {R"({"type":"disconnectPolicy","onDisconnect":"nothing","graceMs":0})", {"nothing", 0}},
        {R"({"type":"disconnectPolicy","onDisconnect":"Sleep","graceMs":100})", {"nothing", 100}},
        {R"({"type":"disconnectPolicy","onDisconnect":"shutdown"})", {"nothing", 5000}},
        // Grace times are bounded: nothing negative, nothing past an hour.
        {R"({"type":"disconnectPolicy","onDisconnect":"lock","graceMs":-30})", {"lock", 0}},
        {R"({"type":"disconnectPolicy","onDisconnect":"lock","graceMs":99999999999})", {"lock", 3'600'000}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.handle(c.json);
        EXPECT_THAT(f.context->policies, ElementsAre(c.stored)) << c.json;
        EXPECT_THAT(f.logs, ElementsAre("policy: onDisconnect=" + c.stored.action +
                                        " grace=" + std::to_string(c.stored.graceMs) + "ms"));
        EXPECT_THAT(f.channels[0]->messages(), IsEmpty()) << "no reply to a policy";
    }
}

TEST(PowerMessageHandler, LockSleepAndWakeGoStraightToThePowerController) {
    Fixture f;
    f.handle(R"({"type":"lockRequest"})");
    f.handle(R"({"type":"sleepRequest"})");
    f.handle(R"({"type":"wakeRequest"})");
    // Checked before settle(), so the three commands must have run by the time handle() returns.
    EXPECT_THAT(f.power->calls, ElementsAre("lock", "sleep", "wake"));
    f.settle();
    EXPECT_THAT(f.channels[0]->messages(), IsEmpty());
}

TEST(PowerMessageHandler, EachUnlockRequestGetsItsOwnResult) {
    Fixture f;
    f.handle(R"({"type":"unlockRequest","id":7,"password":"one"})");
    f.handle(R"({"type":"unlockRequest","id":8,"password":"two"})");
    // Both unlocks are open at once. Each completion must carry its own id: the first to finish
    // answers 7 with wrongPassword, the second answers 8 with success.
    EXPECT_THAT(f.unlocker->passwords, ElementsAre("one", "two"));
    f.unlocker->finish(0, {false, std::string("wrongPassword")});
    f.unlocker->finish(1, {true, std::nullopt});
    f.settle();
    EXPECT_THAT(f.results(), ElementsAre(msg::UnlockResult{7, false, std::string("wrongPassword")},
                                         msg::UnlockResult{8, true, std::nullopt}));
    // The password reaches nothing but the unlocker.
    EXPECT_THAT(f.logs, IsEmpty());
}

TEST(PowerMessageHandler, TheRoutedRequestKeepsNoPassword) {
    Fixture f;
    Message routed = MessageCodec::decode(R"({"type":"unlockRequest","id":5,"password":"a long passphrase, not short"})");
    f.handler->handleOwned(std::move(routed), *f.session);
    EXPECT_THAT(f.unlocker->passwords, ElementsAre("a long passphrase, not short"));
    // std::move is only a cast, so routed still shows what handleOwned() left behind: the password
    // is emptied in the caller's own object while the id survives.
    const auto* request = std::get_if<msg::UnlockRequest>(&routed);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->password, "");
    EXPECT_EQ(request->id, 5);
}

// A phone that reconnected while its unlock ran: the old request's result goes to no session.
TEST(PowerMessageHandler, AnUnlockResultGoesOnlyToTheSessionThatAskedWhileItIsActive) {
    Fixture f;
    f.handle(R"({"type":"unlockRequest","id":3,"password":"pw"})");
    auto replacement = f.newSession();
    // The first session still lives but is no longer active, and the replacement never asked for
    // id 3, so neither channel may get the result.
    f.context->active = replacement.get();
    f.unlocker->finish(0, {true, std::nullopt});
    f.settle();
    EXPECT_THAT(f.results(0), IsEmpty());
    EXPECT_THAT(f.results(1), IsEmpty());

    // A session that has ended altogether: the result is dropped.
    f.handle(R"({"type":"unlockRequest","id":4,"password":"pw"})", *replacement);
    replacement.reset();
    f.unlocker->finish(1, {true, std::nullopt});
    f.settle();
    EXPECT_THAT(f.results(1), IsEmpty());
}

TEST(PowerMessageHandler, WithoutAnUnlockerAnUnlockRequestIsIgnored) {
    Fixture f;
    // A null unlocker is accepted, and the log callback may be left out. The request gets no
    // reply, not even a failed UnlockResult.
    auto handler = std::make_shared<PowerMessageHandler>(f.context, f.power, nullptr, f.queue);
    handler->handle(MessageCodec::decode(R"({"type":"unlockRequest","id":1,"password":"pw"})"), *f.session);
    f.settle();
    EXPECT_THAT(f.channels[0]->messages(), IsEmpty());
}

}  // namespace
}  // namespace kestrune
