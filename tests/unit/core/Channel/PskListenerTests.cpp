// The listener's generations and rotation over a fake platform whose states and connections the test
// drives, with the rotate timer run by hand.
#include "core/Channel/PskListener.h"

#include "tests/fixtures/fakes/FakeTlsConnection.h"

#include <gtest/gtest.h>

#include <future>

namespace kestrune {
namespace {

// Stores the handlers it is given and calls them on the test's thread, so connect and report play
// the platform's part. Cancelling just counts; the handlers stay, which lets a test deliver events
// that arrive late.
class FakeListener final : public TlsListener {
public:
    void setNewConnectionHandler(ConnectionHandler handler) override { connectionHandler = std::move(handler); }
    void setStateHandler(StateHandler handler) override { stateHandler = std::move(handler); }
    void start() override { ++starts; }
    void cancel() override { ++cancels; }
    std::uint16_t port() const override { return 51920; }

    std::shared_ptr<testing::FakeTlsConnection> connect() {
        auto connection = std::make_shared<testing::FakeTlsConnection>();
        // The handler must already be set, since calling an empty std::function throws. The
        // connection is returned so the test can see whether it was cancelled.
        connectionHandler(connection);
        return connection;
    }
    void report(ListenerState::Kind kind) { stateHandler({kind, {}}); }

    ConnectionHandler connectionHandler;
    StateHandler stateHandler;
    int starts = 0;
    int cancels = 0;
    SecretBytes key;
};

class FakeFactory final : public TlsListenerFactory {
public:
    std::shared_ptr<TlsListener> makeListener(std::uint16_t port, const ListenerParameters& parameters,
                                              SerialQueue&) override {
        // Throws before anything is recorded, so made does not grow on a refused start.
        if (refuse) throw PlatformError("POSIX", 98, "Address already in use");
        EXPECT_EQ(port, 51920);
        auto listener = std::make_shared<FakeListener>();
        // Kept so that a test can tell which key each listener was built with.
        listener->key = parameters.tls.psk;
        made.push_back(listener);
        return listener;
    }
    std::vector<std::shared_ptr<FakeListener>> made;
    bool refuse = false;
};

class FakeAdvertiser final : public ServiceAdvertiser {
public:
    // Being advertised lasts as long as the handle exists. The count goes up when one is made and
    // down when it is destroyed, so zero live handles means nothing is announced any more.
    struct Handle : Advertisement {
        explicit Handle(int& live) : live(live) { ++live; }
        ~Handle() override { --live; }
        // Refers to the advertiser's own counter, so the advertiser has to outlive its handles.
        int& live;
    };
    std::unique_ptr<Advertisement> advertise(const std::string& name, const std::string& type,
                                             std::uint16_t port) override {
        announced.push_back(name + " " + type + " " + std::to_string(port));
        return std::make_unique<Handle>(live);
    }
    std::vector<std::string> announced;
    int live = 0;
};

// Scheduled tasks that the test runs when it decides the delay has passed.
struct ManualScheduler {
    struct Task final : Cancellable {
        // Just sets a flag; the task stays in the list and fireAll skips it.
        void cancel() override { cancelled = true; }
        double seconds = 0;
        std::function<void()> run;
        bool cancelled = false;
    };
    PskListener::Scheduler scheduler() {
        // The returned function holds a pointer to this object, which must therefore stay in place
        // while a listener can still schedule.
        return [this](double seconds, std::function<void()> run) {
            auto task = std::make_shared<Task>();
            task->seconds = seconds;
            task->run = std::move(run);
            tasks.push_back(task);
            return task;
        };
    }
    void fireAll() {
        // The list is moved out before the tasks run, so a task that schedules another one does
        // not change the vector being walked. The new task waits for the next call.
        auto due = std::move(tasks);
        tasks.clear();
        for (auto& task : due)
            if (!task->cancelled) task->run();
    }
    std::vector<std::shared_ptr<Task>> tasks;
};

// A 32-byte key of one repeated value, so two keys are equal exactly when their fill is.
SecretBytes key(std::uint8_t fill) { return SecretBytes(std::vector<std::uint8_t>(32, fill)); }

struct ListenerTest : ::testing::Test {
    ListenerTest() {
        listener = PskListener::create(51920, std::string("Desk"), queue, factory, advertiser, timers.scheduler());
        listener->onConnection = [this](std::shared_ptr<TlsConnection> connection) {
            accepted.push_back(std::move(connection));
        };
        listener->onState = [this](const ListenerState& state) { states.push_back(state.kind); };
    }
    SerialQueue queue{"test.listener"};
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
    std::shared_ptr<FakeAdvertiser> advertiser = std::make_shared<FakeAdvertiser>();
    ManualScheduler timers;
    // Declared after the queue, fakes and timers, so the fixture releases it before any of them.
    std::shared_ptr<PskListener> listener;
    std::vector<std::shared_ptr<TlsConnection>> accepted;
    std::vector<ListenerState::Kind> states;
};

TEST_F(ListenerTest, StartPassesConnectionsAndStatesAndAdvertises) {
    listener->start(key(1));
    ASSERT_EQ(factory->made.size(), 1u);
    auto platform = factory->made[0];
    EXPECT_EQ(platform->starts, 1);
    EXPECT_EQ(platform->key, key(1));
    EXPECT_EQ(advertiser->announced, std::vector<std::string>{"Desk _kestrune._tcp 51920"});
    // The first start gives generation 1; a later cancel moves it on.
    EXPECT_EQ(listener->generation(), 1);
    platform->report(ListenerState::Kind::ready);
    auto connection = platform->connect();
    EXPECT_EQ(accepted.size(), 1u);
    EXPECT_EQ(connection->cancels, 0);
    EXPECT_EQ(states, std::vector{ListenerState::Kind::ready});
}

TEST_F(ListenerTest, AfterCancelTheOldListenersConnectionsAreCancelledAndStatesIgnored) {
    listener->start(key(1));
    auto platform = factory->made[0];
    listener->cancel();
    EXPECT_EQ(platform->cancels, 1);
    EXPECT_FALSE(listener->isListening());
    EXPECT_EQ(advertiser->live, 0);
    auto late = platform->connect();
    // A connection that arrives after cancel is closed rather than just ignored, so it is not left
    // open with no owner.
    EXPECT_EQ(late->cancels, 1);
    EXPECT_TRUE(accepted.empty());
    platform->report(ListenerState::Kind::cancelled);
    EXPECT_TRUE(states.empty());
    // Cancel also counts as a step, from 1 to 2, although no new listener was made.
    EXPECT_EQ(listener->generation(), 2);
}

TEST_F(ListenerTest, StartFailureKeepsNothing) {
    factory->refuse = true;
    // A direct start throws to its caller, unlike rotate, which hands the error to its completion.
    EXPECT_THROW(listener->start(key(1)), PlatformError);
    EXPECT_FALSE(listener->isListening());
    // Nothing was announced even for a moment, so no name points at a port that nobody serves.
    EXPECT_TRUE(advertiser->announced.empty());
}

TEST_F(ListenerTest, RotateWithoutListenerStartsAtOnce) {
    // The outer optional says whether the completion ran, the inner one whether it carried an
    // error.
    std::optional<std::optional<PlatformError>> result;
    listener->rotate(key(2), [&](std::optional<PlatformError> error) { result = error; });
    ASSERT_TRUE(result.has_value()) << "completion runs before rotate returns";
    EXPECT_FALSE(result->has_value());
    ASSERT_EQ(factory->made.size(), 1u);
    EXPECT_EQ(factory->made[0]->key, key(2));
    // With no old listener to wait for, there is no need for a fallback timer.
    EXPECT_TRUE(timers.tasks.empty());
}

TEST_F(ListenerTest, RotateStartsWhenTheOldListenerReportsCancelled) {
    listener->start(key(1));
    auto old = factory->made[0];
    int completions = 0;
    listener->rotate(key(2), [&](std::optional<PlatformError> error) {
        EXPECT_FALSE(error);
        ++completions;
    });
    // Rotation cancels the old listener at once but makes the new one later: when the old one
    // reports cancelled, or when one second has passed, whichever comes first.
    EXPECT_EQ(old->cancels, 1);
    EXPECT_EQ(factory->made.size(), 1u) << "nothing starts before the old one is gone";
    ASSERT_EQ(timers.tasks.size(), 1u);
    EXPECT_EQ(timers.tasks[0]->seconds, 1.0);
    // The old listener's connections are cancelled during the gap.
    EXPECT_EQ(old->connect()->cancels, 1);
    old->report(ListenerState::Kind::cancelled);
    ASSERT_EQ(factory->made.size(), 2u);
    EXPECT_EQ(factory->made[1]->key, key(2));
    EXPECT_EQ(completions, 1);
    // The timer comes second here. It must neither make a third listener nor run the completion
    // again.
    timers.fireAll();
    EXPECT_EQ(factory->made.size(), 2u) << "the fallback timer does nothing afterwards";
    EXPECT_EQ(completions, 1);
    // This is the first connection passed on; the one made during the gap was cancelled instead.
    factory->made[1]->connect();
    EXPECT_EQ(accepted.size(), 1u);
}

TEST_F(ListenerTest, RotateFallsBackToTheTimerWhenTheOldListenerNeverReports) {
    listener->start(key(1));
    auto old = factory->made[0];
    std::optional<PlatformError> failure;
    int completions = 0;
    listener->rotate(key(2), [&](std::optional<PlatformError> error) {
        failure = error;
        ++completions;
    });
    // Now the timer comes first, so the new listener starts without any report from the old one.
    // The late report below must then have no effect.
    timers.fireAll();
    EXPECT_EQ(factory->made.size(), 2u);
    EXPECT_EQ(completions, 1);
    old->report(ListenerState::Kind::cancelled);
    EXPECT_EQ(factory->made.size(), 2u);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(failure);
}

TEST_F(ListenerTest, RotateReportsTheNewStartsError) {
    listener->start(key(1));
    // Set after the first start, so the replacement is what fails. The old listener is already
    // cancelled by then, which leaves nothing listening.
    factory->refuse = true;
    std::optional<PlatformError> failure;
    listener->rotate(key(2), [&](std::optional<PlatformError> error) { failure = error; });
    timers.fireAll();
    ASSERT_TRUE(failure);
    EXPECT_STREQ(failure->what(), "Address already in use");
    EXPECT_FALSE(listener->isListening());
}

TEST_F(ListenerTest, DiscardedListenerStopsDelivering) {
    listener->start(key(1));
    auto platform = factory->made[0];
    listener->rotate(key(2));
    // Drops the test's only reference while a rotation is pending. Neither the timer nor the
    // platform's handlers may keep the object alive: the timer then makes nothing, and a new
    // connection is cancelled.
    listener.reset();
    timers.fireAll();
    EXPECT_EQ(factory->made.size(), 1u);
    EXPECT_EQ(platform->connect()->cancels, 1);
}

}  // namespace
}  // namespace kestrune
