// The access model: switches saved at once and passed on to the server it holds weakly.
#include "core/App/AccessModel.h"

#include "tests/fixtures/fakes/FakeSharingServer.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using testing::FakeSharingServer;
using testing::MemorySettingsStore;

using Calls = std::vector<std::string>;

// Covers how the model keeps its switches in step with the settings store and the sharing server.
// The model loads the switches when it is built, gives the two live ones to the server at attach,
// and afterwards saves each flip and passes it on if the switch is live. The fixture's store and
// server are new for each test, and the fake server's call list shows what reached it and in which
// order.
class AccessModelTest : public ::testing::Test {
protected:
    std::shared_ptr<MemorySettingsStore> defaults = std::make_shared<MemorySettingsStore>();
    std::shared_ptr<FakeSharingServer> server = std::make_shared<FakeSharingServer>();

    // Reads the raw store and not the model, so it proves a value was written. An empty result
    // means the key was never saved, which differs from a saved false.
    std::optional<bool> stored(const char* key) {
        auto value = defaults->value(key);
        if (!value) return std::nullopt;
        return value->get<bool>();
    }
};

TEST_F(AccessModelTest, LoadsTheSwitchesAndHandsTheLiveOnesToTheServerAtAttach) {
    // Has to come before the model is built, because the constructor does the loading.
    defaults->setBool(SharingSettingsStore::keepAwakeKey, false);
    server->listed = {{"k1", "Pixel", {}, {}}};
    AccessModel model(defaults);
    EXPECT_EQ(model.settings(), (SharingSettings{true, false, true}));
    EXPECT_TRUE(model.devices().empty());

    int changes = 0;
    model.onChanged = [&] { ++changes; };
    model.attach(server);
    EXPECT_EQ(server->calls(), (Calls{"setAllowControl true", "setKeepAwake false"}));
    ASSERT_EQ(model.devices().size(), 1u);
    EXPECT_EQ(model.devices()[0].name, "Pixel");
    // Attaching brings in the device list and still announces itself once, not once per piece of
    // news.
    EXPECT_EQ(changes, 1);
}

TEST_F(AccessModelTest, ASwitchFlippedBeforeAttachIsSavedAndReachesTheServerAtAttach) {
    AccessModel model(defaults);
    model.setAllowControl(false);
    EXPECT_EQ(stored(SharingSettingsStore::allowControlKey), false);
    // No server is attached yet, so the flip can only be saved; attach below then sends the saved
    // value and not the default.
    EXPECT_TRUE(server->calls().empty());
    model.attach(server);
    EXPECT_EQ(server->calls(), (Calls{"setAllowControl false", "setKeepAwake true"}));
}

// Each switch: saved with the whole settings, and passed on or not.
TEST_F(AccessModelTest, EachSwitchIsSavedAndOnlyTheLiveOnesReachTheServer) {
    struct Case {
        const char* name;
        std::function<void(AccessModel&)> flip;
        SharingSettings expected;
        Calls serverCalls;
    };
    const std::vector<Case> cases = {
        {"allow control", [](AccessModel& m) { m.setAllowControl(false); }, {false, true, true}, {"setAllowControl false"}},
        {"keep awake", [](AccessModel& m) { m.setKeepAwake(false); }, {true, false, true}, {"setKeepAwake false"}},
        {"start on launch", [](AccessModel& m) { m.setStartOnLaunch(false); }, {true, true, false}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto freshDefaults = std::make_shared<MemorySettingsStore>();
        auto freshServer = std::make_shared<FakeSharingServer>();
        AccessModel model(freshDefaults);
        model.attach(freshServer);
        int changes = 0;
        model.onChanged = [&] { ++changes; };
        c.flip(model);
        EXPECT_EQ(model.settings(), c.expected);
        // A second store over the same defaults reads everything back, so a flip that disturbed
        // another switch's saved value would fail.
        EXPECT_EQ(SharingSettingsStore(freshDefaults).load(), c.expected);
        auto calls = freshServer->calls();
        // Skips the two calls attach makes, leaving only what the flip caused. Start on launch
        // leaves nothing.
        EXPECT_EQ(Calls(calls.begin() + 2, calls.end()), c.serverCalls);
        EXPECT_EQ(changes, 1);
    }
}

TEST_F(AccessModelTest, WithTheServerGoneASwitchIsStillSaved) {
    AccessModel model(defaults);
    model.attach(server);
    // Drops the last owner. If the model held the server strongly, server() would still return it
    // below.
    server.reset();
    model.setKeepAwake(false);
    EXPECT_EQ(stored(SharingSettingsStore::keepAwakeKey), false);
    EXPECT_EQ(model.server(), nullptr);
}

TEST_F(AccessModelTest, AFailedSaveKeepsTheValueForThisRun) {
    // With writes failing, the flip must still hold in memory and reach the server; only its
    // survival past this run is lost.
    defaults->failWrites = true;
    AccessModel model(defaults);
    model.attach(server);
    model.setAllowControl(false);
    EXPECT_FALSE(model.settings().allowControl);
    EXPECT_EQ(server->calls().back(), "setAllowControl false");
}

}  // namespace
}  // namespace kestrune
