/*
 * Drives an InputController with a recording event source, a fake display list and a clock the
 * test moves by hand, then compares the posted events as lines of text. Two results are watched
 * side by side: the events themselves and the record of what is held down, whose changes are
 * reported through a callback. Taking the events or reports empties their list, so each check
 * covers only what happened since the last one. The clock, the last posted position and the held
 * record carry over from step to step within a test, so the order of the calls matters.
 */
#include "core/Input/InputController.h"
#include "tests/fixtures/fakes/FakeDisplayListing.h"
#include "tests/fixtures/fakes/RecordingInputEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>

namespace kestrune {
namespace {

using Events = std::vector<std::string>;

// Starts with one main display of 1920 by 1080, so the last reachable point is 1919,1079. The
// callback captures this, and reports are stored under a mutex because the controller may call it
// from whichever thread changed the record.
struct Fixture {
    Fixture() {
        displays->list = {DisplayDescription{1, 0, 0, 1920, 1080, 1.0, true, "main"}};
        controller.setOnHeldChange([this](const HeldInput& held, uint64_t) {
            std::lock_guard lock(mutex);
            reports.push_back(held);
        });
    }
    // Swaps the list for an empty one under the lock, so a report made later belongs to the next
    // batch.
    std::vector<HeldInput> takeReports() {
        std::lock_guard lock(mutex);
        return std::exchange(reports, {});
    }

    std::shared_ptr<testing::RecordingInputEvents> events = std::make_shared<testing::RecordingInputEvents>();
    std::shared_ptr<testing::FakeDisplayListing> displays = std::make_shared<testing::FakeDisplayListing>();
    double now = 100.0;
    // The clock reads now through this on each call, so adding to f.now is all it takes to age the
    // cached pointer position.
    InputController controller{events, displays, [this] { return now; }};
    std::mutex mutex;
    std::vector<HeldInput> reports;
};

TEST(InputController, KeyFlagsComeFromNamesHeldModifiersAndTheKeyItself) {
    Fixture f;
    f.controller.key(56, true, {});
    f.controller.key(0, true, {});
    // HeldInput lists buttons, keys and modifier keys in that order: key 0 lands in the second
    // list and 56 in the third.
    EXPECT_EQ(f.controller.currentHeld(), (HeldInput{{}, {0}, {56}}));
    // The modifier is released first. Its own up event already shows 0x0, so the record is updated
    // before the flags are worked out.
    f.controller.key(56, false, {});
    f.controller.key(0, false, {});
    EXPECT_EQ(f.events->take(), (Events{"key 56 down 0x20000", "key 0 down 0x20000", "key 56 up 0x0", "key 0 up 0x0"}));
    EXPECT_TRUE(f.controller.currentHeld().isEmpty());

    // Caps Lock carries its own flag on its own event only; 54 has none; names match exactly.
    f.controller.key(57, true, {});
    f.controller.key(8, true, {});
    f.controller.key(54, true, {});
    // Only "cmd", "alt", "ctrl" and "fn" match. cmd gives 0x100000, alt 0x80000, and ctrl with fn
    // the remaining 0x840000, together 0x9c0000. "Shift", "shift " and "command" add nothing.
    f.controller.key(8, true, {"cmd", "Shift", "shift ", "alt", "ctrl", "fn", "command"});
    EXPECT_EQ(f.events->take(), (Events{"key 57 down 0x10000", "key 8 down 0x0", "key 54 down 0x0",
                                        "key 8 down 0x9c0000"}));
    // The same key twice is recorded once; one release removes it.
    EXPECT_EQ(f.controller.currentHeld(), (HeldInput{{}, {8}, {57, 54}}));
    f.controller.key(8, false, {});
    EXPECT_EQ(f.controller.currentHeld(), (HeldInput{{}, {}, {57, 54}}));

    // Command held by its key code stays on every later key, whatever the names say.
    f.events->take();
    f.controller.key(55, true, {});
    f.controller.key(8, true, {});
    f.controller.key(61, true, {});  // right Option: own flag on its event, not on later ones
    // Key 9 gets 0x100000 from the held 55 and 0x20000 from the name "shift". The 0x80000 of key
    // 61 is missing although that key is still down.
    f.controller.key(9, true, {"shift"});
    EXPECT_EQ(f.events->take(), (Events{"key 55 down 0x100000", "key 8 down 0x100000", "key 61 down 0x180000",
                                        "key 9 down 0x120000"}));
    // The 0x9c0000 of the four names above plus 0x20000 for "shift".
    EXPECT_EQ(InputController::flags({"shift", "ctrl", "alt", "cmd", "fn"}), 0x9e0000u);
}

TEST(InputController, KeyCodesOutsideSixteenBitsDoNothing) {
    Fixture f;
    // Values just outside the range and at the ends of the type. They must be refused, not cut to
    // sixteen bits: 65536 would turn into key 0 and -1 into key 65535.
    for (int64_t code : std::vector<int64_t>{-1, 65536, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()})
        f.controller.key(code, true, {"cmd"});
    EXPECT_TRUE(f.events->events().empty());
    EXPECT_TRUE(f.takeReports().empty());
    f.controller.key(65535, true, {});
    EXPECT_EQ(f.events->take(), Events{"key 65535 down 0x0"});
}

TEST(InputController, ReleaseHeldLetsGoOfModifiersThenKeysThenButtons) {
    Fixture f;
    // A drag that goes down is what puts button 0 into the record.
    f.controller.drag("left", true);
    f.controller.key(8, true, {});
    f.controller.key(55, true, {});
    f.controller.key(56, true, {});
    ASSERT_EQ(f.controller.currentHeld(), (HeldInput{{0}, {8}, {55, 56}}));
    f.events->take();
    f.takeReports();

    f.controller.releaseHeld(f.controller.currentHeld());
    // 55 goes up while 56 is still held, so its event carries 0x20000. By the time key 8 goes up
    // no modifier is left, so its release cannot be taken for a shortcut. The button comes last,
    // at the current pointer position.
    EXPECT_EQ(f.events->take(), (Events{"key 55 up 0x20000", "key 56 up 0x0", "key 8 up 0x0", "button 0 up 100,100"}));
    // The number of reports along the way is left open; only the last one must show an empty
    // record.
    auto reports = f.takeReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(reports.back().isEmpty());
    EXPECT_TRUE(f.controller.currentHeld().isEmpty());

    // A record that is not the controller's own (the last run's) is posted all the same.
    f.controller.releaseHeld(HeldInput{{1, 2}, {4}, {59}});
    EXPECT_EQ(f.events->take(), (Events{"key 59 up 0x0", "key 4 up 0x0", "button 1 up 100,100", "button 0 up 100,100"}));
}

TEST(InputController, RelativeMovesAddUpFromTheLastPostedPositionForAQuarterSecond) {
    Fixture f;
    f.events->setPointer(DesktopPoint{500, 500});
    f.controller.moveCursor(10, 0);
    // Each post restarts the quarter second. The third move comes 0.349 after the first but only
    // 0.249 after the second, so it still builds on 520,500. The fourth comes 0.3 after the third
    // and starts again from the live 500,500.
    f.now += 0.1;
    f.controller.moveCursor(10, 0);  // the system still reports 500,500
    f.now += 0.249;
    f.controller.moveCursor(0, 5);
    f.now += 0.3;
    f.controller.moveCursor(1, 1);  // the cache is stale: from the live position
    EXPECT_EQ(f.events->take(), (Events{"motion 510,500", "motion 520,500", "motion 520,505", "motion 501,501"}));

    // Past the right edge of the only display: maxX - 1. No live position: from 0,0.
    f.controller.moveCursor(5000, 0);
    f.now += 1;
    f.events->setPointer(std::nullopt);
    // From 0,0 the x of -3 is brought back to 0 and y becomes 4.
    f.controller.moveCursor(-3, 4);
    EXPECT_EQ(f.events->take(), (Events{"motion 1919,501", "motion 0,4"}));
}

TEST(InputController, NonFinitePointerNumbersPostNothing) {
    Fixture f;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // These three moves contain NaN or an infinity and are dropped whole, even where the other
    // number is usable.
    f.controller.moveCursor(nan, 0);
    f.controller.moveCursor(0, inf);
    f.controller.moveCursor(-inf, nan);
    // Huge but finite, so it is accepted and then limited to the display's right edge, 1919.
    f.controller.moveCursor(std::numeric_limits<double>::max(), 0);
    f.displays->list.clear();  // nothing to keep the pointer on: an overflow to infinity stays out
    // Makes the cached position stale, so the next move starts from the live 100,100. Adding 100
    // to the largest double leaves it unchanged and finite, so it is posted; the move after that
    // doubles it to infinity and is not.
    f.now += 1;
    f.controller.moveCursor(std::numeric_limits<double>::max(), 0);
    f.controller.moveCursor(std::numeric_limits<double>::max(), 0);
    EXPECT_EQ(f.events->take(), (Events{"motion 1919,100", "motion 1.79769e+308,100"}));
    // No display at all: an absolute move has nowhere to go.
    f.controller.moveCursorToNormalized(0.5, 0.5, 1);
    EXPECT_TRUE(f.events->take().empty());
}

TEST(InputController, AbsoluteMovesPlaceThePointerOnTheChosenDisplay) {
    Fixture f;
    f.displays->list = {DisplayDescription{1, 0, 0, 1920, 1080, 1.0, true, "one"},
                        DisplayDescription{2, 1920, 0, 1280, 1024, 1.0, false, "two"}};
    f.controller.moveCursorToNormalized(1, 1, 0);  // display 0: the main display
    // The second display starts at x 1920, so its middle is 1920 + 640 = 2560 by 512.
    f.controller.moveCursorToNormalized(0.5, 0.5, 2);
    // NaN counts as the middle, 960, and the unknown display 9 falls back to the main one.
    f.controller.moveCursorToNormalized(std::numeric_limits<double>::quiet_NaN(), 0, 9);
    EXPECT_EQ(f.events->take(), (Events{"motion 1919,1079", "motion 2560,512", "motion 960,0"}));
    // The cache follows absolute moves too.
    f.controller.moveCursor(1, 1);
    EXPECT_EQ(f.events->take(), Events{"motion 961,1"});
}

TEST(InputController, ClicksAndDrags) {
    Fixture f;
    // A count of 2 still gives one down and one up here, and so does the count of 0 below.
    f.controller.click("right", 2);
    f.controller.click("left", 0);
    EXPECT_EQ(f.events->take(), (Events{"button 1 down 100,100", "button 1 up 100,100", "button 0 down 100,100",
                                        "button 0 up 100,100"}));
    // A click presses and releases in one go without entering the held record, so there is nothing
    // to report.
    EXPECT_TRUE(f.takeReports().empty());

    // "middle" is the left button; the drag's move is a motion while it is held.
    f.controller.drag("middle", true);
    EXPECT_EQ(f.controller.currentHeld(), (HeldInput{{0}, {}, {}}));
    f.controller.moveCursor(5, 5);
    // The release lands on the last posted position, 105,105, not on the live 100,100.
    f.controller.drag("middle", false);
    EXPECT_EQ(f.events->take(), (Events{"button 0 down 100,100", "motion 105,105", "button 0 up 105,105"}));
    EXPECT_EQ(f.takeReports(), (std::vector<HeldInput>{HeldInput{{0}, {}, {}}, HeldInput{}}));
}

TEST(InputController, ScrollPostsWholeStepsAndSkipsPhaseOnlyEvents) {
    Fixture f;
    // Fractions are saved up: 0.4 and 0.8 post nothing, and the third call brings the total to
    // 1.2, so one whole line goes out. The wheel line shows the vertical step first and both signs
    // turned round, hence "-1,1" for a dx of -1 and a dy of 1.2.
    f.controller.scroll(0, 0.4, ScrollUnit::line, {});
    f.controller.scroll(0, 0.4, ScrollUnit::line, {});
    f.controller.scroll(-1, 0.4, ScrollUnit::line, {});
    // 2.5 pixels give a step of 2. The end phase that follows has no distance, and the last call
    // has a NaN, so neither posts anything.
    f.controller.scroll(0, -2.5, ScrollUnit::px, ScrollPhase::begin);
    f.controller.scroll(0, 0, ScrollUnit::px, ScrollPhase::end);
    f.controller.scroll(std::numeric_limits<double>::quiet_NaN(), 3, ScrollUnit::px, {});
    EXPECT_EQ(f.events->take(), (Events{"wheel -1,1 lines", "wheel 2,0 pixels"}));
}

TEST(InputController, TypingPressesKeysWithShiftAndSendsTheRestAsText) {
    Fixture f;
    f.controller.type("A");
    EXPECT_EQ(f.events->take(), (Events{"key 56 down 0x20000", "key 0 down 0x20000", "key 0 up 0x20000",
                                        "key 56 up 0x0"}));
    // Shift was in the record while the letter was typed.
    auto reports = f.takeReports();
    // One report for each change: Shift down, letter down, letter up, Shift up. The second is the
    // moment when both are held.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[1], (HeldInput{{}, {0}, {56}}));
    EXPECT_TRUE(reports.back().isEmpty());

    // The accented letter goes out as text without a key press, while "!" is key 18 with Shift
    // around it. The order of the characters is kept across the two ways.
    f.controller.type("\u00e9!");
    EXPECT_EQ(f.events->take(), (Events{"text \u00e9", "key 56 down 0x20000", "key 18 down 0x20000",
                                        "key 18 up 0x20000", "key 56 up 0x0"}));
    f.controller.type("");
    EXPECT_TRUE(f.events->take().empty());
}

TEST(InputController, WithoutAnEventSourceOnlyTheButtonRecordChanges) {
    // Runs once with no event source at all and once with one that says it cannot post; both must
    // behave alike.
    for (bool withEvents : {false, true}) {
        auto events = std::make_shared<testing::RecordingInputEvents>();
        events->setCanPost(false);
        InputController controller(withEvents ? events : nullptr, std::make_shared<testing::FakeDisplayListing>());
        int reports = 0;
        controller.setOnHeldChange([&](const HeldInput&, uint64_t) { ++reports; });
        EXPECT_FALSE(controller.isTrusted());
        controller.key(56, true, {});
        controller.type("Hi \u00e9");
        controller.scroll(0, 5, ScrollUnit::line, {});
        controller.click("left", 1);
        controller.moveCursor(3, 3);
        controller.moveCursorToNormalized(0.5, 0.5, 1);
        // Keys and typed text that cannot be posted are not recorded as held either, so nothing
        // has been reported up to here.
        EXPECT_EQ(reports, 0);
        // A drag is recorded even though no event goes out, and releaseHeld below clears that
        // record again.
        controller.drag("right", true);
        EXPECT_EQ(controller.currentHeld(), (HeldInput{{1}, {}, {}}));
        controller.releaseHeld(HeldInput{{1}, {8}, {55}});
        EXPECT_TRUE(controller.currentHeld().isEmpty());
        EXPECT_TRUE(events->events().empty());
    }
    auto events = std::make_shared<testing::RecordingInputEvents>();
    InputController controller(events, nullptr);
    EXPECT_TRUE(controller.isTrusted());
    // Trust is asked of the event source each time, so the same controller changes its answer as
    // soon as posting is refused.
    events->setCanPost(false);
    EXPECT_FALSE(controller.isTrusted());
}

TEST(InputController, HeldReportsAreNumberedInOrderAndMadeOutsideTheLock) {
    Fixture f;
    std::mutex mutex;
    std::vector<uint64_t> sequences;
    f.controller.setOnHeldChange([&](const HeldInput&, uint64_t sequence) {
        (void)f.controller.currentHeld();  // calling back into the controller does not deadlock
        // Reports are made outside the controller's lock, so several threads can be in this
        // callback at once and the vector needs a lock of its own.
        std::lock_guard lock(mutex);
        sequences.push_back(sequence);
    });
    std::vector<std::thread> threads;
    // Each thread has a key of its own, so no press is hidden by another thread's. Every call
    // changes the record: 4 threads x 50 rounds x 2 = 400 reports.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                f.controller.key(t, true, {});
                f.controller.key(t, false, {});
            }
        });
    for (auto& thread : threads) thread.join();
    // Callbacks may overtake one another, so the arrival order proves nothing. Once sorted, the
    // numbers must run from 1 to 400 with no gap and no repeat.
    std::sort(sequences.begin(), sequences.end());
    ASSERT_EQ(sequences.size(), 400u);
    for (std::size_t i = 0; i < sequences.size(); ++i) EXPECT_EQ(sequences[i], i + 1);
    EXPECT_TRUE(f.controller.currentHeld().isEmpty());
}

}  // namespace
}  // namespace kestrune
