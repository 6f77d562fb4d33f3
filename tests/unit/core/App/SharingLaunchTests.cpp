// Sharing at launch: the start-on-launch switch decides between starting the server and only preparing
// the pairing secret.
#include "core/App/SharingLaunch.h"

#include "core/Access/SharingSettings.h"
#include "tests/fixtures/fakes/FakeSharingServer.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using testing::FakeSharingServer;
using testing::MemorySettingsStore;

using Lines = std::vector<std::string>;

// A switch that was never saved acts like one that is on. With the switch off the server is not
// started, but the secret is still prepared, a line is logged and one refresh is posted.
TEST(SharingLaunchTest, TheSwitchChoosesBetweenStartingAndPreparingTheSecret) {
    struct Case {
        std::optional<bool> startOnLaunch;  // none: never saved
        bool haveKey;
        Lines calls;
        Lines log;
        int refreshes;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true, {"start"}, {}, 0},
        {true, true, {"start"}, {}, 0},
        {true, false, {"start"}, {}, 0},
        {false, true, {"prepareSecret"}, {"sharing off at launch (setting)"}, 1},
        {false, false, {"prepareSecret"}, {"sharing off at launch (setting)"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "startOnLaunch " << (c.startOnLaunch ? int(*c.startOnLaunch) : -1)
                                          << " key " << c.haveKey);
        auto defaults = std::make_shared<MemorySettingsStore>();
        if (c.startOnLaunch) defaults->setBool(SharingSettingsStore::startOnLaunchKey, *c.startOnLaunch);
        FakeSharingServer server;
        // Without a key the same calls are expected, and start must return an empty result, as the
        // comparison with server.key shows.
        if (!c.haveKey) server.key.reset();
        // Posted tasks are kept instead of run, so the test decides when the main thread gets to
        // them and can look at the state in between.
        std::vector<std::function<void()>> posted;
        int refreshes = 0;
        Lines log;
        auto key = SharingLaunch::start(
            server, defaults, [&](std::function<void()> task) { posted.push_back(std::move(task)); },
            [&] { ++refreshes; }, [&](std::string_view line) { log.emplace_back(line); });
        EXPECT_EQ(key, server.key);
        EXPECT_EQ(server.calls(), c.calls);
        EXPECT_EQ(log, c.log);
        // The pairing link is refreshed later, on the main thread, not before start returns.
        EXPECT_EQ(refreshes, 0);
        // Running the tasks by hand takes the count from 0 to 1 in the cases with the switch off;
        // in the others it stays at 0.
        for (auto& task : posted) task();
        EXPECT_EQ(refreshes, c.refreshes);
    }
}

}  // namespace
}  // namespace kestrune
