/*
 * Drives the apps message handler over a fake provider with hand-run work, and the running apps
 * monitor over a fake source and a real serial queue. In the handler tests a message enters
 * through handle, its work waits in the schedule, and the answers are read from a recording
 * channel after runAll. The provider comes from a factory when work first needs it, and later
 * calls onChange to have the list compared and sent again. The monitor tests use the monitor
 * inside queue blocks and wait on futures for its changes.
 */
#include "core/Apps/AppsMessageHandler.h"
#include "core/Apps/RunningAppsMonitor.h"
#include "tests/fixtures/fakes/FakeSessionParts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <map>

namespace kestrune {
namespace {

using testing::RecordingChannel;

// A provider whose apps the test sets.
class FakeProvider final : public RunningAppsProviding {
public:
    std::vector<AppEntry> snapshot() override { return apps; }
    std::optional<std::string> iconPNG(const std::string& id) override {
        // Counts lookups that find nothing as well, so a test can tell which requests reached the
        // provider at all.
        ++iconCalls;
        auto found = icons.find(id);
        return found == icons.end() ? std::nullopt : std::optional(found->second);
    }
    bool activate(const std::string& id) override {
        // The id is recorded before the result is returned, so a refused activation is counted
        // too.
        activated.push_back(id);
        return activateResult;
    }
    std::vector<AppEntry> apps;
    std::map<std::string, std::string> icons;
    std::vector<std::string> activated;
    bool activateResult = true;
    int iconCalls = 0;
};

// Runs scheduled work when the test says so, on the test's thread.
struct ManualSchedule {
    std::deque<std::function<void()>> work;
    // Loops until the queue is empty, so work that schedules more work is also finished before
    // this returns.
    void runAll() {
        while (!work.empty()) {
            auto next = std::move(work.front());
            // The item leaves the queue before it runs, so anything it adds lines up behind it and
            // nothing runs twice.
            work.pop_front();
            next();
        }
    }
};

class AppsMessageHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        provider->apps = {{"org.example.Editor", "Editor", true}, {"org.example.Mail", "Mail", false}};
        // Both lambdas reach the fixture through this. The factory counts its calls but hands out
        // the same fake each time, which lets tests change the apps before or after the handler
        // has asked for it.
        handler = std::make_shared<AppsMessageHandler>([this] { ++providersMade; return provider; },
                                                       [this](std::function<void()> w) { schedule.work.push_back(std::move(w)); });
    }
    // The channel is handed back through the parameter because the test reads the sent messages
    // from it, even after the session is gone.
    std::shared_ptr<Session> makeSession(std::shared_ptr<RecordingChannel>& channel) {
        channel = std::make_shared<RecordingChannel>();
        return std::make_shared<Session>(channel);
    }
    // Handles the message and runs its work before returning. A test that needs something to
    // happen between the two steps calls handle directly.
    void deliver(const Message& message, Session& session) {
        handler->handle(message, session);
        schedule.runAll();
    }

    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    ManualSchedule schedule;
    int providersMade = 0;
    // Declared last, so the fixture lets go of the handler before the provider and schedule that
    // its lambdas use.
    std::shared_ptr<AppsMessageHandler> handler;
};

TEST_F(AppsMessageHandlerTest, SubscribeSendsTheListAndChangesOnlyWhenDifferent) {
    std::shared_ptr<RecordingChannel> channel;
    auto session = makeSession(channel);
    deliver(msg::AppsSubscribe{true}, *session);
    ASSERT_EQ(channel->messagesOf<msg::AppsList>().size(), 1u);
    EXPECT_EQ(channel->messagesOf<msg::AppsList>()[0].apps, provider->apps);

    provider->onChange();  // nothing changed: nothing sent
    schedule.runAll();
    EXPECT_EQ(channel->messagesOf<msg::AppsList>().size(), 1u);

    // One app fewer makes the list differ from the last one sent, so this change does produce a
    // message.
    provider->apps.pop_back();
    provider->onChange();
    schedule.runAll();
    ASSERT_EQ(channel->messagesOf<msg::AppsList>().size(), 2u);
    EXPECT_EQ(channel->messagesOf<msg::AppsList>()[1].apps.size(), 1u);
    // The subscription and both changes shared one provider.
    EXPECT_EQ(providersMade, 1);
}

TEST_F(AppsMessageHandlerTest, NewSubscriberGetsAFullListAndOthersCannotUnsubscribeIt) {
    std::shared_ptr<RecordingChannel> first, second;
    auto a = makeSession(first);
    auto b = makeSession(second);
    deliver(msg::AppsSubscribe{true}, *a);
    // This subscription takes the place of the first one: the first session stays at its single
    // list through the changes below.
    deliver(msg::AppsSubscribe{true}, *b);
    EXPECT_EQ(second->messagesOf<msg::AppsList>().size(), 1u);  // even though the list did not change
    deliver(msg::AppsSubscribe{false}, *a);                     // not the subscriber: no effect
    provider->apps.pop_back();
    provider->onChange();
    schedule.runAll();
    EXPECT_EQ(second->messagesOf<msg::AppsList>().size(), 2u);
    EXPECT_EQ(first->messagesOf<msg::AppsList>().size(), 1u);

    b->isStopped = true;  // a stopped subscriber gets nothing more
    provider->apps.clear();
    provider->onChange();
    schedule.runAll();
    EXPECT_EQ(second->messagesOf<msg::AppsList>().size(), 2u);
}

TEST_F(AppsMessageHandlerTest, IconRequestAnswersEachValidIdInOrder) {
    provider->icons["org.example.Mail"] = "UE5H";
    std::shared_ptr<RecordingChannel> channel;
    auto session = makeSession(channel);
    // Of the four ids, the malformed one gets no answer at all. The three valid ones are answered
    // in request order, with an empty icon where there is none, so the requester is not left
    // waiting.
    deliver(msg::AppsIconRequest{{"org.example.Mail", "bad id", "org.example.Editor", "not.running"}}, *session);
    const auto icons = channel->messagesOf<msg::AppsIcon>();
    ASSERT_EQ(icons.size(), 3u);
    EXPECT_EQ(icons[0], (msg::AppsIcon{"org.example.Mail", "UE5H"}));
    EXPECT_EQ(icons[1], (msg::AppsIcon{"org.example.Editor", std::nullopt}));
    EXPECT_EQ(icons[2], (msg::AppsIcon{"not.running", std::nullopt}));
    EXPECT_EQ(provider->iconCalls, 2);  // never asked for an app that is not listed
}

TEST_F(AppsMessageHandlerTest, IconRequestKeepsTheFirst64Ids) {
    std::vector<std::string> ids;
    // Of id.0 to id.69, the last six are dropped. None of the ids is a listed app, yet the 64 kept
    // ones are still answered, with no icon.
    for (int i = 0; i < 70; ++i) ids.push_back("id." + std::to_string(i));
    std::shared_ptr<RecordingChannel> channel;
    auto session = makeSession(channel);
    deliver(msg::AppsIconRequest{ids}, *session);
    const auto icons = channel->messagesOf<msg::AppsIcon>();
    ASSERT_EQ(icons.size(), 64u);
    EXPECT_EQ(icons.back().id, "id.63");
}

TEST_F(AppsMessageHandlerTest, ActivateAnswersAppNotRunningWithACutDetail) {
    std::shared_ptr<RecordingChannel> channel;
    auto session = makeSession(channel);
    deliver(msg::AppsActivate{"org.example.Mail"}, *session);
    EXPECT_EQ(provider->activated, std::vector<std::string>{"org.example.Mail"});
    EXPECT_TRUE(channel->messagesOf<msg::Error>().empty());

    // 401 characters long; the error detail keeps the first 255, which is the x and 254 of the y
    // characters.
    const std::string longId = "x" + std::string(400, 'y');
    struct Case {
        std::string id;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"not.running", "not.running"},
        {"bad id", "bad id"},
        {longId, longId.substr(0, 255)},
    };
    for (const auto& c : cases) deliver(msg::AppsActivate{c.id}, *session);
    // A listed app passes the handler's own check, so here the false comes from the provider. The
    // client sees the same error code either way.
    provider->activateResult = false;  // listed, but its window is gone
    deliver(msg::AppsActivate{"org.example.Editor"}, *session);
    const auto errors = channel->messagesOf<msg::Error>();
    ASSERT_EQ(errors.size(), 4u);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(errors[i], (msg::Error{"appNotRunning", cases[i].detail}));
    EXPECT_EQ(errors[3], (msg::Error{"appNotRunning", "org.example.Editor"}));
    // Mail and Editor are the two calls that got through; the unlisted, malformed and overlong ids
    // were refused before the provider was asked.
    EXPECT_EQ(provider->activated.size(), 2u);
}

TEST_F(AppsMessageHandlerTest, WorkForAnEndedSessionIsDropped) {
    std::shared_ptr<RecordingChannel> channel;
    auto session = makeSession(channel);
    handler->handle(msg::AppsSubscribe{true}, *session);
    // Drops the last reference while the work is still queued. The work therefore must not keep
    // the session alive: if it did, a list would be sent and a provider made.
    session.reset();
    schedule.runAll();
    EXPECT_TRUE(channel->messages().empty());
    EXPECT_EQ(providersMade, 0);
}

// A source whose apps the test sets; its events are delivered by the test.
class FakeSource final : public RunningAppsSource {
public:
    std::vector<RunningApp> regularApps() override {
        // The lock is needed because events are fired from the test's thread while queue work
        // reads the source.
        std::lock_guard lock(mutex);
        return apps;
    }
    std::optional<std::string> frontmostId() override {
        std::lock_guard lock(mutex);
        return front;
    }
    std::optional<std::vector<std::uint8_t>> iconPng(const std::string&) override {
        std::lock_guard lock(mutex);
        ++iconReads;
        return icon;
    }
    bool activate(const std::string&) override { return true; }
    void setEventHandler(EventHandler h) override {
        std::lock_guard lock(mutex);
        handler = std::move(h);
    }
    // Copies the handler under the lock and calls it after letting go. The mutex is not recursive,
    // so a handler that called back into the source would deadlock if the lock were still held.
    void fire(const RunningAppEvent& event) {
        EventHandler h;
        {
            std::lock_guard lock(mutex);
            h = handler;
        }
        h(event);
    }
    std::mutex mutex;
    std::vector<RunningApp> apps;
    std::optional<std::string> front;
    std::optional<std::vector<std::uint8_t>> icon;
    int iconReads = 0;
    EventHandler handler;
};

TEST(RunningAppsMonitorTest, OrderFollowsActivationsAndABurstGivesOneChange) {
    auto queue = std::make_shared<SerialQueue>("test.main");
    auto source = std::make_shared<FakeSource>();
    source->apps = {{"a.app", "A"}, {"b.app", "B"}, {"c.app", "C"}, {"bad id", "Bad"}};
    source->front = "c.app";
    std::shared_ptr<RunningAppsMonitor> monitor;
    std::promise<void> first, second;
    std::atomic<int> changes{0};
    // Creation and onChange share one queue block, and the events are fired after it, so the first
    // change finds its callback in place.
    queue->sync([&] {
        monitor = RunningAppsMonitor::create(source, queue);
        monitor->onChange = [&] {
            const int n = ++changes;
            // Each promise is set on one exact count, because setting a promise twice throws.
            if (n == 1) first.set_value();
            if (n == 2) second.set_value();
        };
    });
    source->fire({RunningAppEvent::Kind::activated, "a.app"});
    source->fire({RunningAppEvent::Kind::launched, ""});
    source->fire({RunningAppEvent::Kind::activated, "b.app"});
    source->fire({RunningAppEvent::Kind::terminated, "a.app"});
    ASSERT_EQ(first.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::vector<AppEntry> list;
    queue->sync([&] {
        // c.app was frontmost at creation and starts the order. Activating a gives a, c;
        // activating b gives b, a, c; terminating a leaves b, c. The launch with an empty id adds
        // nothing.
        EXPECT_EQ(monitor->mru().order, (std::vector<std::string>{"b.app", "c.app"}));
        list = monitor->snapshot();
    });
    // The front app first even though b was activated later; invalid ids never listed.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (AppEntry{"c.app", "C", true}));
    EXPECT_EQ(list[1].id, "b.app");
    // a.app left the order when it terminated, but the source still reports it, so it is listed
    // last as an unranked app.
    EXPECT_EQ(list[2].id, "a.app");
    // One more event: its change comes after any the burst could still have owed, so two in all means the
    // burst gave one.
    source->fire({RunningAppEvent::Kind::activated, "c.app"});
    ASSERT_EQ(second.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // An empty block waits for work queued ahead of it before the count is read.
    queue->sync([] {});
    EXPECT_EQ(changes.load(), 2);
    queue->sync([&] { monitor.reset(); });
}

TEST(RunningAppsMonitorTest, IconsAreCachedOnlyWhenMadeAndOutliveTheApp) {
    auto queue = std::make_shared<SerialQueue>("test.main");
    auto source = std::make_shared<FakeSource>();
    source->apps = {{"a.app", "A"}};
    queue->sync([&] {
        auto monitor = RunningAppsMonitor::create(source, queue);
        EXPECT_EQ(monitor->iconPNG("a.app"), std::nullopt);  // no icon: not cached, asked again below
        source->icon = std::vector<std::uint8_t>{1, 2, 3};
        EXPECT_EQ(monitor->iconPNG("a.app"), std::optional<std::string>("AQID"));
        source->apps.clear();  // the app quit
        EXPECT_EQ(monitor->iconPNG("a.app"), std::optional<std::string>("AQID"));
        // The fake would return its icon for any id, so an empty answer shows that an app neither
        // listed nor cached is refused before the source is read.
        EXPECT_EQ(monitor->iconPNG("b.app"), std::nullopt);
        // The first call read the source and found nothing, the second read it and filled the
        // cache, and the other two did not read it.
        EXPECT_EQ(source->iconReads, 2);
    });
}

}  // namespace
}  // namespace kestrune
