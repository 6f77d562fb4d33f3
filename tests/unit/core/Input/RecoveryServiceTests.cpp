/*
 * Checks how a record of held buttons, keys and modifiers is kept as JSON under one settings key,
 * and how a later repair reads it, posts the releases and drops it. Most tests share an in-memory
 * store and a releaser that only notes its calls with the service, then look at both. Changes
 * enter through persist, which has stored them when it returns, or persistSoon, which leaves the
 * writing to the background until flush or destruction. Where changes carry sequence numbers,
 * these decide which is newer, whatever the order of arrival. The last tests put a real
 * InputController in the releaser's place.
 */
#include "core/Input/InputController.h"
#include "core/Input/RecoveryService.h"
#include "tests/fixtures/fakes/FakeDisplayListing.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"
#include "tests/fixtures/fakes/RecordingInputEvents.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace kestrune {
namespace {

class RecordingReleaser final : public HeldInputReleasing {
public:
    bool isTrusted() const override { return trusted; }
    // Appends instead of overwriting, so a record released twice shows up as a second element.
    void releaseHeld(const HeldInput& held) override { released.push_back(held); }
    // The answer that decides whether a repair posts or only drops the record; a test changes it
    // before calling repairIfNeeded.
    bool trusted = true;
    std::vector<HeldInput> released;
};

struct Fixture {
    std::shared_ptr<testing::MemorySettingsStore> defaults = std::make_shared<testing::MemorySettingsStore>();
    std::shared_ptr<RecordingReleaser> input = std::make_shared<RecordingReleaser>();
    // Must stay the last member: members are initialised in declaration order, and the service is
    // built from the two pointers above.
    RecoveryService service{input, defaults, "input.held"};
};

TEST(HeldInput, JsonFormHoldsTheThreeArraysInOrder) {
    // The braces fill buttons, keys and modifiers in that order, so this is button 0, no key and
    // modifier 55.
    HeldInput held{{0}, {}, {55}};
    EXPECT_EQ(held.toJson(), R"({"buttons":[0],"keys":[],"modifiers":[55]})");
    // Reading goes by name: the arrays may come in another order, and the unknown "x" is ignored.
    EXPECT_EQ(HeldInput::fromJson(R"({"modifiers":[55],"keys":[],"buttons":[0],"x":1})"), held);
    // Refused in turn: a missing array, a fraction where an integer belongs, a string in place of
    // an array, a top level that is no object, and text that is not complete JSON.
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
    // The record goes away with the repair; if it stayed, the next call would release the same
    // input again.
    EXPECT_FALSE(f.defaults->hasValue("input.held"));
    EXPECT_FALSE(next.repairIfNeeded());
}

TEST(RecoveryService, WithoutPermissionNothingIsPostedAndTheRecordIsDropped) {
    Fixture f;
    f.input->trusted = false;
    // One button, two keys and one modifier, so each count in the note can be told from a wrongly
    // placed one on the keys.
    f.service.persist(HeldInput{{0}, {8, 9}, {55}});
    auto outcome = f.service.repairIfNeeded();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->note, "an unclean exit left input held (1 button(s), 2 key(s), 1 modifier(s)); "
                             "input events cannot be posted on this desktop, so nothing was posted");
    EXPECT_FALSE(outcome->posted);
    EXPECT_TRUE(f.input->released.empty());
    // Dropped although nothing was released, so later runs do not report the same exit again.
    EXPECT_FALSE(f.defaults->hasValue("input.held"));
}

TEST(RecoveryService, NothingToRepairLeavesTheValueAlone) {
    Fixture f;
    EXPECT_FALSE(f.service.repairIfNeeded());  // no value

    f.service.persist(HeldInput{{1}, {}, {}});
    f.service.persist(HeldInput{});  // a release that empties the record removes the key
    EXPECT_FALSE(f.defaults->hasValue("input.held"));

    // A record with three empty arrays and text that does not parse both give no outcome, and both
    // stay in the store unchanged, unlike a record that holds something.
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
            // Each thread writes its own number as the button and counts the key from 0 to 199.
            for (int i = 0; i < 200; ++i) f.service.persist(HeldInput{{t}, {i}, {}});
        });
    for (auto& thread : threads) thread.join();
    auto stored = HeldInput::fromJson(*f.defaults->data("input.held"));
    ASSERT_TRUE(stored);
    // Whichever thread writes last, its last write has key 199, because each thread writes in
    // order. The button may be any of 0 to 3 and is left unchecked.
    EXPECT_EQ(stored->keys, std::vector<int64_t>{199});
}

TEST(RecoveryService, ALateReportOfAnOlderRecordNeverOverwritesANewerOne) {
    Fixture f;
    f.service.persist(HeldInput{{0}, {}, {}}, 1);
    f.service.persist(HeldInput{}, 3);             // the drag ended
    // Number 2 is below the 3 already seen. The removal counted as a change too; otherwise this
    // report would bring back a drag that has ended.
    f.service.persist(HeldInput{{0}, {8}, {}}, 2);  // arrives late
    EXPECT_FALSE(f.defaults->hasValue("input.held"));
    f.service.persist(HeldInput{{}, {9}, {}}, 4);
    f.service.persist(HeldInput{{1}, {}, {}}, 4);  // the same change twice: the first stays
    EXPECT_EQ(f.defaults->data("input.held"), R"({"buttons":[],"keys":[9],"modifiers":[]})");
}

// Settings whose first write waits until the test lets it finish.
class SlowFirstWriteStore final : public SettingsStore {
public:
    std::optional<nlohmann::json> value(const std::string& key) const override { return inner.value(key); }
    bool setValue(const std::string& key, nlohmann::json value) override {
        waitIfFirst();
        return inner.setValue(key, std::move(value));
    }
    // A removal is a write as well, so it can be the one that waits.
    bool removeValue(const std::string& key) override {
        waitIfFirst();
        return inner.removeValue(key);
    }
    void waitIfFirst() {
        // The exchange reads and clears the flag in one step, so just one write gets in here. A
        // second set_value on the same promise would throw.
        if (first.exchange(false)) {
            started.set_value();
            gate.wait();
        }
    }
    testing::MemorySettingsStore inner;
    std::atomic<bool> first{true};
    std::promise<void> started;
    std::promise<void> open;
    // Taken from the promise above, which therefore has to be declared first.
    std::shared_future<void> gate = open.get_future().share();
};

TEST(RecoveryService, ChangesHandedInDuringAWriteAreMergedIntoTheNewest) {
    auto store = std::make_shared<SlowFirstWriteStore>();
    auto service = std::make_unique<RecoveryService>(std::make_shared<RecordingReleaser>(), store, "input.held");
    service->persistSoon(HeldInput{{0}, {}, {}}, 1);
    // Only when the write is inside the store are the following changes certain to arrive during
    // it.
    ASSERT_EQ(store->started.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The first write is under way; the caller does not wait for it.
    for (uint64_t sequence = 2; sequence <= 100; ++sequence)
        service->persistSoon(HeldInput{{}, {static_cast<int64_t>(sequence)}, {}}, sequence);
    service->persistSoon(HeldInput{{}, {7}, {}}, 50);  // a late report of an older change
    store->open.set_value();
    // Without the flush the second write might still be under way when the store is read.
    service->flush();
    EXPECT_EQ(store->inner.data("input.held"), R"({"buttons":[],"keys":[100],"modifiers":[]})");
    EXPECT_EQ(store->inner.writes, 2);  // the first change, then only the newest

    // Going away stores what was handed in last.
    service->persistSoon(HeldInput{}, 101);
    // The destructor must store the waiting change before it returns; number 101 is an empty
    // record, so the key is removed.
    service.reset();
    EXPECT_FALSE(store->inner.hasValue("input.held"));
}

TEST(RecoveryService, TheControllersChangesAreStoredInOrderFromManyThreads) {
    auto defaults = std::make_shared<testing::MemorySettingsStore>();
    auto events = std::make_shared<testing::RecordingInputEvents>();
    auto controller = std::make_shared<InputController>(events, std::make_shared<testing::FakeDisplayListing>());
    auto service = std::make_shared<RecoveryService>(controller, defaults, "input.held");
    // Reports that overtake each other: every other report is held back until after the next one.
    std::mutex mutex;
    std::optional<std::pair<HeldInput, uint64_t>> heldBack;
    controller->setOnHeldChange([&](const HeldInput& held, uint64_t sequence) {
        std::optional<std::pair<HeldInput, uint64_t>> late;
        {
            std::lock_guard lock(mutex);
            // Odd reports are parked and even ones passed on first, so with reports in order the
            // service sees 2, 1, 4, 3 and so on.
            if (sequence % 2 == 1) {
                heldBack = std::pair{held, sequence};
                return;
            }
            late = std::exchange(heldBack, std::nullopt);
        }
        // Called outside the lock, so reports from different threads can also overtake each other
        // inside the service.
        service->persist(held, sequence);
        if (late) service->persist(late->first, late->second);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Four threads with 25 presses and 25 releases each make 200 changes, and after the
            // last one nothing is held.
            for (int i = 0; i < 25; ++i) {
                controller->key(10 + t, true, {});
                controller->key(10 + t, false, {});
            }
        });
    for (auto& thread : threads) thread.join();
    controller->key(55, true, {});  // the 201st change, held back: the newest stored is the 200th
    EXPECT_FALSE(defaults->hasValue("input.held"));
    // Change 202 is even: it is stored with both keys held, then the parked 201, which knows only
    // modifier 55, arrives late and is ignored.
    controller->key(8, true, {});
    EXPECT_EQ(defaults->data("input.held"), R"({"buttons":[],"keys":[8],"modifiers":[55]})");
}

TEST(RecoveryService, RepairPostsTheStoredRecordThroughTheController) {
    auto defaults = std::make_shared<testing::MemorySettingsStore>();
    defaults->setData("input.held", R"({"buttons":[0],"keys":[8],"modifiers":[55,56]})");
    auto events = std::make_shared<testing::RecordingInputEvents>();
    auto controller = std::make_shared<InputController>(events, std::make_shared<testing::FakeDisplayListing>());
    RecoveryService service(controller, defaults, "input.held");
    // Whatever the controller reports while it posts the releases comes straight back to the
    // service that is doing the repair.
    controller->setOnHeldChange([&](const HeldInput& held, uint64_t sequence) { service.persist(held, sequence); });
    auto outcome = service.repairIfNeeded();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->posted);
    // Modifiers go up first in their stored order, then keys, then buttons.
    EXPECT_EQ(events->events(),
              (std::vector<std::string>{"key 55 up 0x0", "key 56 up 0x0", "key 8 up 0x0", "button 0 up 100,100"}));
    EXPECT_FALSE(defaults->hasValue("input.held"));

    // Events that cannot be posted: nothing is posted, the record is dropped all the same.
    defaults->setData("input.held", R"({"buttons":[1],"keys":[],"modifiers":[]})");
    // Empties the recording, so the check below sees only what the second repair posts.
    events->take();
    events->setCanPost(false);
    outcome = service.repairIfNeeded();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->posted);
    EXPECT_TRUE(events->events().empty());
    EXPECT_FALSE(defaults->hasValue("input.held"));
}

}  // namespace
}  // namespace kestrune
