#include "core/Input/RecoveryService.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestrune {
namespace {

class RecordingReleaser final : public HeldInputReleasing {
public:
    bool isTrusted() const override { return trusted; }
    void releaseHeld(const HeldInput& held) override { released.push_back(held); }
    bool trusted = true;
    std::vector<HeldInput> released;
};

struct Fixture {
    std::shared_ptr<testing::MemorySettingsStore> defaults = std::make_shared<testing::MemorySettingsStore>();
    std::shared_ptr<RecordingReleaser> input = std::make_shared<RecordingReleaser>();
    RecoveryService service{input, defaults, "input.held"};
};

TEST(HeldInput, JsonFormHoldsTheThreeArraysInOrder) {
    HeldInput held{{0}, {}, {55}};
    EXPECT_EQ(held.toJson(), R"({"buttons":[0],"keys":[],"modifiers":[55]})");
    EXPECT_EQ(HeldInput::fromJson(R"({"modifiers":[55],"keys":[],"buttons":[0],"x":1})"), held);
    for (std::string_view bad : {R"({"buttons":[0],"keys":[]})", R"({"buttons":[0.5],"keys":[],"modifiers":[]})",
                                 R"({"buttons":"0","keys":[],"modifiers":[]})", "[]", "{"})
        EXPECT_FALSE(HeldInput::fromJson(bad)) << bad;
}

TEST(RecoveryService, ReleasesWhatAnUncleanExitLeftHeld) {
    Fixture f;
    HeldInput held{{0}, {}, {55}};
    f.service.persist(held);
    EXPECT_EQ(f.defaults->data("input.held"), R"({"buttons":[0],"keys":[],"modifiers":[55]})");

    // The next run, over the same settings.
    RecoveryService next(f.input, f.defaults, "input.held");
    auto outcome = next.repairIfNeeded();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->note,
              "an unclean exit left input held (1 button(s), 0 key(s), 1 modifier(s)); release events posted");
    EXPECT_TRUE(outcome->posted);
    EXPECT_EQ(f.input->released, std::vector<HeldInput>{held});
    EXPECT_FALSE(f.defaults->hasValue("input.held"));
    EXPECT_FALSE(next.repairIfNeeded());
}

TEST(RecoveryService, WithoutPermissionNothingIsPostedAndTheRecordIsDropped) {
    Fixture f;
    f.input->trusted = false;
    f.service.persist(HeldInput{{0}, {8, 9}, {55}});
    auto outcome = f.service.repairIfNeeded();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->note, "an unclean exit left input held (1 button(s), 2 key(s), 1 modifier(s)); "
                             "Accessibility is off, so nothing was posted");
    EXPECT_FALSE(outcome->posted);
    EXPECT_TRUE(f.input->released.empty());
    EXPECT_FALSE(f.defaults->hasValue("input.held"));
}

TEST(RecoveryService, NothingToRepairLeavesTheValueAlone) {
    Fixture f;
    EXPECT_FALSE(f.service.repairIfNeeded());  // no value

    f.service.persist(HeldInput{{1}, {}, {}});
    f.service.persist(HeldInput{});  // a release that empties the record removes the key
    EXPECT_FALSE(f.defaults->hasValue("input.held"));

    for (std::string_view stored : {R"({"buttons":[],"keys":[],"modifiers":[]})", "garbage"}) {
        f.defaults->setData("input.held", stored);
        EXPECT_FALSE(f.service.repairIfNeeded()) << stored;
        EXPECT_EQ(f.defaults->data("input.held"), stored);
    }
    EXPECT_TRUE(f.input->released.empty());
}

TEST(RecoveryService, ConcurrentPersistsNeverInterleave) {
    Fixture f;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&f, t] {
            for (int i = 0; i < 200; ++i) f.service.persist(HeldInput{{t}, {i}, {}});
        });
    for (auto& thread : threads) thread.join();
    auto stored = HeldInput::fromJson(*f.defaults->data("input.held"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->keys, std::vector<int64_t>{199});
}

}  // namespace
}  // namespace kestrune
