// The relay controller: with a recording link for its decisions and status texts, and with the real
// link against the loopback test relay for its course from launch to online or refused.
#include "core/App/RelayController.h"

#include "core/App/LiveRelayLink.h"
#include "platform/Net/AsioLoopbackConnector.h"
#include "platform/Net/BeastWebSocketClient.h"
#include "platform/Storage/JsonSettingsFile.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/fakes/FakeRelayLink.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"
#include "tests/fixtures/peer/TestRelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

namespace kestrune {
namespace {

using testing::FakeRelayLink;
using testing::MemorySettingsStore;
using testing::TestRelay;
using State = RelayLinkState;
using Calls = std::vector<std::string>;

// Two different 32-byte secrets, so a test that attaches twice can tell from the recorded keys
// which secret each start received.
const std::vector<uint8_t> secretA(32, 0xa1);
const std::vector<uint8_t> secretB(32, 0xb2);

// The controller's main thread: a queue, and what it published there.
class RelayControllerHarness {
public:
    // The controller is destroyed on the main queue, where it was created and where its callback
    // runs. sync waits for this to end: onChanged uses the mutex, the vectors and the condition
    // variable, so the controller has to go before those members do.
    ~RelayControllerHarness() {
        main.sync([this] { controller.reset(); });
    }

    // The harness puts its own post into the options, replacing what the caller set, so work the
    // controller posts runs on the main queue here. Creating the controller and setting onChanged
    // happen in one task, so no posted state can run between them and be missed.
    void make(const SettingsStore& defaults, RelayController::Options options) {
        options.post = [this](std::function<void()> task) { main.post(std::move(task)); };
        main.sync([&] {
            controller = RelayController::create(defaults, options);
            controller->onChanged = [this] {
                // Status and online flag are read together under the lock, so entries with the
                // same index in both vectors describe the same change.
                std::lock_guard lock(mutex);
                statuses.push_back(controller->status());
                onlines.push_back(controller->online());
                changed.notify_all();
            };
        });
    }
    // Runs attach on the main queue and waits for it, so a test can look at the fake link's
    // recorded calls as soon as this returns.
    void attach(const std::vector<uint8_t>& secret, uint16_t port = 51920) {
        main.sync([&] { controller->attach(secret, port); });
    }
    std::vector<std::string> published() {
        // The empty task is a barrier: the queue is serial, so whatever was posted before it has
        // run by the time sync returns. It must come before the lock, and a caller must not hold
        // the mutex either, because onChanged takes it on that queue and the two would block each
        // other.
        main.sync([] {});
        std::lock_guard lock(mutex);
        return statuses;
    }
    // Searches the statuses published so far, not just the latest, so one that came and was
    // replaced before the call still counts. It returns false when the time runs out. The
    // predicate runs with the mutex held and must not call published().
    bool waitStatus(const std::function<bool(const std::string&)>& pred, double seconds = 10) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return std::any_of(statuses.begin(), statuses.end(), pred);
        });
    }

    SerialQueue main{"main"};
    std::shared_ptr<RelayController> controller;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> statuses;
    std::vector<bool> onlines;
};

// An empty optional leaves its key unwritten, which is not the same as storing false or an empty
// text. That is how a test reaches the defaults of the settings.
std::unique_ptr<MemorySettingsStore> relaySettings(std::optional<bool> enabled, std::optional<std::string> url) {
    auto store = std::make_unique<MemorySettingsStore>();
    if (enabled) store->setBool(std::string(RelaySettings::enabledKey), *enabled);
    if (url) store->setString(std::string(RelaySettings::urlKey), *url);
    return store;
}

TEST(RelayControllerTest, AttachStartsTheLinkOnlyWhenEnabledWithAUsableURL) {
    struct Case {
        const char* name;
        std::optional<bool> enabled;
        std::optional<std::string> url;
        Calls calls;
    };
    const std::vector<Case> cases = {
        {"never set (the default)", std::nullopt, std::nullopt, {"stop"}},
        {"disabled with a URL", false, "wss://relay.example.com", {"stop"}},
        {"enabled without a URL", true, std::nullopt, {"stop"}},
        {"enabled with a path", true, "wss://relay.example.com/x", {"stop"}},
        {"enabled with plain ws to a remote host", true, "ws://relay.example.com", {"stop"}},
        {"enabled and valid", true, " wss://relay.example.com/ ", {"start wss://relay.example.com"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto defaults = relaySettings(c.enabled, c.url);
        std::vector<uint16_t> ports;
        auto link = std::make_shared<FakeRelayLink>();
        // Declared after the link and the ports so that it is destroyed first, while what the link
        // factory captured by reference still exists.
        RelayControllerHarness harness;
        harness.make(*defaults, {[&](uint16_t port) {
                                    ports.push_back(port);
                                    return link;
                                },
                                {},
                                {}});
        harness.main.sync([&] {
            EXPECT_EQ(harness.controller->status(), "Off");
            EXPECT_FALSE(harness.controller->online());
        });
        harness.attach(secretA, 4242);
        // The factory is asked for a link even when the relay is off, and it receives the port
        // given to attach.
        EXPECT_EQ(ports, std::vector<uint16_t>{4242});
        EXPECT_EQ(link->calls, c.calls);
        // The secret is compared only where a start is expected, since back() needs at least one
        // recorded key.
        if (c.calls[0] != "stop") {
            EXPECT_EQ(link->psks.back(), secretA);
        }
        // No state was reported, so nothing changes.
        EXPECT_TRUE(harness.published().empty());
        harness.main.sync([&] { EXPECT_EQ(harness.controller->status(), "Off"); });
    }
}

// The settings come from the user's settings file, as something outside the application wrote them.
TEST(RelayControllerTest, ReadsTheRelaySettingsFromTheSettingsFileOnce) {
    testing::TempHome home;
    auto path = JsonSettingsFile::defaultPath();
    std::filesystem::create_directories(path.parent_path());
    {
        // The enclosing block closes the stream, and so writes out the text, before
        // JsonSettingsFile is built on the same path.
        std::ofstream file(path);
        file << R"({"relay.enabled": true, "relay.url": "wss://relay.example.com/"})";
    }
    JsonSettingsFile defaults(path);
    auto link = std::make_shared<FakeRelayLink>();
    RelayControllerHarness harness;
    harness.make(defaults, {[&](uint16_t) { return link; }, {}, {}});
    // Switched off after the controller was created but before it is attached. The link is still
    // started below, which shows that the settings were taken at creation and are not read again
    // by attach.
    defaults.setBool(std::string(RelaySettings::enabledKey), false);
    harness.attach(secretA);
    // settings() keeps the URL as it was written, with its final slash; only the URL passed to the
    // link is trimmed.
    harness.main.sync([&] { EXPECT_EQ(harness.controller->settings(), (RelaySettings{true, "wss://relay.example.com/"})); });
    EXPECT_EQ(link->calls, Calls{"start wss://relay.example.com"});
}

// The second attach calls start again on the existing link, with no stop in between. The factory,
// the state handler and the log are each used or set once, however often attach is called here.
TEST(RelayControllerTest, ASecondAttachRestartsTheSameLinkWithTheNewSecret) {
    auto defaults = relaySettings(true, "wss://relay.example.com");
    int made = 0;
    auto link = std::make_shared<FakeRelayLink>();
    RelayControllerHarness harness;
    harness.make(*defaults, {[&](uint16_t) {
                                ++made;
                                return link;
                            },
                            {},
                            [](std::string_view) {}});
    harness.attach(secretA);
    harness.attach(secretB);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(link->calls, (Calls{"start wss://relay.example.com", "start wss://relay.example.com"}));
    EXPECT_EQ(link->psks, (std::vector<std::vector<uint8_t>>{secretA, secretB}));
    EXPECT_EQ(link->onStateSets, 1);
    EXPECT_EQ(link->logSets, 1);
    // The log option was a lambda that does nothing, so this shows that the option was handed on
    // to the link.
    EXPECT_TRUE(link->log);
}

TEST(RelayControllerTest, StatusTextOfEachLinkState) {
    // In these cases the settings matter only for the off state, where they explain why an enabled
    // relay is not running. The other states are paired with disabled settings and still show what
    // the link reported.
    RelaySettings enabledBad{true, "https://relay.example.com"};
    // Two spaces count as no URL, so the text asks for one instead of explaining the accepted
    // form.
    RelaySettings enabledEmpty{true, "  "};
    RelaySettings disabled{false, ""};
    struct Case {
        State state;
        RelaySettings settings;
        std::string status;
    };
    // The wait is cut to whole seconds, not rounded: 4.99 shows as 4s and 0.2 as 0s. Negative and
    // NaN waits show as 0s; NaN needs care because converting it to an integer is undefined in
    // C++.
    const std::vector<Case> cases = {
        {State::off(), disabled, "Off"},
        {State::off(), enabledBad, "Use a wss:// URL with no path, e.g. wss://relay.example.com"},
        {State::off(), enabledEmpty, "Enter your relay URL."},
        {State::connecting(), disabled, "Connecting to relay\u2026"},
        {State::online(), disabled, "Reachable from anywhere"},
        {State::waiting(30, "relay rejected this computer's listener key"), disabled,
         "relay rejected this computer's listener key \u2014 retrying in 30s"},
        {State::waiting(4.99, "connection lost"), disabled, "connection lost \u2014 retrying in 4s"},
        {State::waiting(0.2, "x"), disabled, "x \u2014 retrying in 0s"},
        {State::waiting(-3, "x"), disabled, "x \u2014 retrying in 0s"},
        {State::waiting(std::numeric_limits<double>::quiet_NaN(), "x"), disabled, "x \u2014 retrying in 0s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(RelayController::statusText(c.state, c.settings), c.status);
    }
}

TEST(RelayControllerTest, StatesReachTheMainThreadAndSetOnlineOnlyWhenOnline) {
    auto defaults = relaySettings(true, "wss://relay.example.com");
    auto link = std::make_shared<FakeRelayLink>();
    RelayControllerHarness harness;
    harness.make(*defaults, {[&](uint16_t) { return link; }, {}, {}});
    harness.attach(secretA);
    // The states are reported from the test's thread and carried to the main queue by post, so
    // they must arrive there in the order they were reported. published() waits for the queue
    // before the comparison.
    link->report(State::connecting());
    link->report(State::online());
    link->report(State::waiting(2.5, "connection lost"));
    link->report(State::off());
    EXPECT_EQ(harness.published(), (Calls{"Connecting to relay\u2026", "Reachable from anywhere",
                                          "connection lost \u2014 retrying in 2s", "Off"}));
    // onlines has no accessor of its own, so the lock that onChanged uses is taken here.
    std::lock_guard lock(harness.mutex);
    EXPECT_EQ(harness.onlines, (std::vector<bool>{false, true, false, false}));
}

TEST(RelayControllerTest, AStateAfterTheControllerIsGoneIsDropped) {
    auto defaults = relaySettings(true, "wss://relay.example.com");
    auto link = std::make_shared<FakeRelayLink>();
    RelayControllerHarness harness;
    harness.make(*defaults, {[&](uint16_t) { return link; }, {}, {}});
    harness.attach(secretA);
    // The test's own pointer keeps the link alive after the controller has gone, so the report
    // below calls a handler whose controller no longer exists. It must neither touch the
    // controller nor publish anything; published() first lets any task posted by then run.
    harness.main.sync([&] { harness.controller.reset(); });
    link->report(State::online());
    EXPECT_TRUE(harness.published().empty());
}

// The real link against the loopback test relay.
class RelayControllerLiveTest : public ::testing::Test {
protected:
    // Each test gets a relay of its own, so a refusal setting or a connection count does not carry
    // over to the next.
    void SetUp() override { relay = TestRelay::start(); }

    RelayController::Options liveOptions() {
        RelayLinkPlatform platform;
        platform.webSockets = std::make_shared<BeastWebSocketClient>();
        platform.loopback = std::make_shared<AsioLoopbackConnector>();
        // A constant in place of a random source, so whatever draws on it behaves the same in each
        // run.
        platform.random = [] { return 0.5; };
        RelayController::Options options;
        // Wraps the real factory to keep a pointer to each link. TearDown needs it to stop the
        // links, and the bad URL test needs it to wait for the link's queue.
        options.makeLink = [this, factory = LiveRelayLink::factory(platform)](uint16_t port) {
            auto link = factory(port);
            links.push_back(link);
            return link;
        };
        options.log = [this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
            logChanged.notify_all();
        };
        return options;
    }
    // Each link is stopped, then an empty task on its own queue waits until the work queued before
    // it is done. Only then may the fixture go, since the log lambda and the link factory hold a
    // pointer to it.
    void TearDown() override {
        for (auto& link : links) {
            link->stop();
            if (auto live = std::dynamic_pointer_cast<LiveRelayLink>(link)) live->link()->queue().sync([] {});
        }
        links.clear();
        // The log is set on the class and not on one link, so it would outlast this fixture.
        // Emptying it keeps later lines from reaching a lambda whose fixture is gone.
        RelayLink::setLog({});
    }

    std::unique_ptr<TestRelay> relay;
    std::vector<std::shared_ptr<RelayLinkDriving>> links;
    // Whether the link logged this line (it may come a moment after the state that goes with it).
    bool logged(const std::string& line) {
        std::unique_lock lock(mutex);
        return logChanged.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
    }

    std::mutex mutex;
    std::condition_variable logChanged;
    std::vector<std::string> lines;
    // Outlives the links' last states, which TearDown waits for.
    RelayControllerHarness harness;
};

TEST_F(RelayControllerLiveTest, AnEnabledRelayGoesFromConnectingToReachable) {
    auto defaults = relaySettings(true, relay->baseURL());
    harness.make(*defaults, liveOptions());
    harness.attach(secretA);
    // An assertion, not an expectation: front() below needs at least one published status. The
    // wait alone does not show what came earlier, so the first status is checked separately.
    ASSERT_TRUE(harness.waitStatus([](const std::string& s) { return s == "Reachable from anywhere"; }));
    auto published = harness.published();
    EXPECT_EQ(published.front(), "Connecting to relay\u2026");
    harness.main.sync([&] { EXPECT_TRUE(harness.controller->online()); });
    EXPECT_TRUE(logged("relay: online"));
}

TEST_F(RelayControllerLiveTest, ARelayThatRefusesTheKeyShowsTheWaitOfAtLeastThirtySeconds) {
    // Set before attach, so that the first connection is already refused.
    relay->setRejectAll(true);
    auto defaults = relaySettings(true, relay->baseURL());
    harness.make(*defaults, liveOptions());
    harness.attach(secretA);
    const std::string prefix = "relay rejected this computer's listener key \u2014 retrying in ";
    ASSERT_TRUE(harness.waitStatus([&](const std::string& s) { return s.starts_with(prefix); }));
    // Other statuses, such as the one for connecting, are skipped. For a text ending in "retrying
    // in 30s" the part after the prefix is "30s"; stoi reads 30 and stops at the letter.
    for (const auto& status : harness.published()) {
        if (!status.starts_with(prefix)) continue;
        EXPECT_TRUE(status.ends_with("s")) << status;
        EXPECT_GE(std::stoi(status.substr(prefix.size())), 30) << status;
    }
    harness.main.sync([&] { EXPECT_FALSE(harness.controller->online()); });
}

TEST_F(RelayControllerLiveTest, AnEnabledRelayWithABadURLStaysOff) {
    auto defaults = relaySettings(true, "https://relay.example.com/path");
    harness.make(*defaults, liveOptions());
    harness.attach(secretA);
    // The link is made although the URL is unusable; it just is not started.
    ASSERT_EQ(links.size(), 1u);
    auto live = std::dynamic_pointer_cast<LiveRelayLink>(links[0]);
    // Lets the link finish what attach queued before the checks that nothing happened, which could
    // otherwise pass too early.
    live->link()->queue().sync([] {});
    EXPECT_TRUE(harness.published().empty());
    // statusText has a hint for an enabled relay with a bad URL, but no state is reported here, so
    // the status stays at its initial "Off".
    harness.main.sync([&] { EXPECT_EQ(harness.controller->status(), "Off"); });
    EXPECT_EQ(relay->stats().listenerConnections, 0);
}

}  // namespace
}  // namespace kestrune
