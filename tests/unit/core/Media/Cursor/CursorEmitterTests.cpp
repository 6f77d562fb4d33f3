/*
 * Follows a pointer position from desktop coordinates to the cursor message sent to the phone. The
 * mapping is tested first as a pure function. Rig then supplies an emitter's inputs as closures
 * and ticks it by hand with a fake clock, which makes the rate limit and the change threshold
 * exact. The live tests build the emitter from a fake cursor source, display listing and sender
 * instead. Its last test runs on a SerialQueue, and there the source is changed only on that
 * queue.
 */
#include "core/Media/Cursor/CursorEmitter.h"
#include "core/Media/Cursor/CursorGeometry.h"
#include "core/Protocol/MessageSending.h"
#include "platform/Video/CursorSource.h"
#include "platform/Video/DisplayListing.h"
#include "tests/fixtures/fakes/FakeDisplayListing.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kestrune {
namespace {

using CursorGeometry::VideoPoint;
using CursorGeometry::videoPoint;

// The display origin is subtracted, the rest is scaled by video size over display size, and the
// result is clamped to the video. For (2000, 5000) on the right display, x is 80 * 640 / 1280 =
// 40, while y is 5000 * 360 / 720 = 2500, clamped to 360. Both far edges count as inside. A zero
// size on either side gives a hidden point at the origin, as there is no scale to compute.
TEST(CursorGeometryTest, MapsDesktopPointsIntoVideoPixels) {
    struct Case {
        const char* what;
        DesktopPoint global;
        DesktopRect display;
        PixelSize video;
        VideoPoint expected;
    };
    const DesktopRect main{0, 0, 1920, 1080};
    const DesktopRect right{1920, 0, 1280, 720};
    const Case cases[] = {
        {"centre, scaled down", {960, 540}, main, {1280, 720}, {true, 640, 360}},
        {"origin", {0, 0}, main, {1280, 720}, {true, 0, 0}},
        {"right and bottom edges are visible", {1920, 1080}, main, {1280, 720}, {true, 1280, 720}},
        {"second display, offset", {1920 + 640, 360}, right, {640, 360}, {true, 320, 180}},
        {"left of the display: clamped, hidden", {100, 100}, right, {640, 360}, {false, 0, 50}},
        {"below the display: clamped, hidden", {2000, 5000}, right, {640, 360}, {false, 40, 360}},
        {"zero video width", {10, 10}, main, {0, 720}, {false, 0, 0}},
        {"empty display", {10, 10}, DesktopRect{0, 0, 0, 1080}, {1280, 720}, {false, 0, 0}},
        {"negative display origin", {-960, -540}, DesktopRect{-1920, -1080, 1920, 1080}, {1920, 1080}, {true, 960, 540}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(videoPoint(c.global, c.display, c.video), c.expected);
    }
}

// An emitter driven by hand: the test sets the pointer, the shape and the clock.
struct Rig {
    DesktopPoint location{100, 100};
    // A view without its own storage, so it is only ever set to string literals here.
    std::string_view shape = "arrow";
    bool readable = true;
    double clock = 10.0;
    std::vector<msg::Cursor> sent;
    // Owned by the rig and handed to each emitter it makes, so numbering goes on when one emitter
    // replaces another.
    std::shared_ptr<CursorSequence> sequence = std::make_shared<CursorSequence>();

    // The closures capture the rig by address, so it must outlive the emitter and must not be
    // moved. In return, a change to location, shape, readable or clock takes effect at the next
    // tick.
    std::shared_ptr<CursorEmitter> make(DesktopRect display = {0, 0, 1920, 1080}, PixelSize video = {1920, 1080}) {
        auto e = std::make_shared<CursorEmitter>();
        e->displayBounds = [display] { return display; };
        e->video = video;
        e->sequence = sequence;
        e->now = [this] { return clock; };
        e->sample = [this]() -> std::optional<CursorSample> {
            if (!readable) return std::nullopt;
            return CursorSample{location, shape};
        };
        e->send = [this](const msg::Cursor& m) { sent.push_back(m); };
        return e;
    }
    // Ticks `n` times, 1/30 s apart.
    void run(CursorEmitter& e, int n = 1) {
        for (int i = 0; i < n; ++i) {
            e.tick();
            // The clock moves after the tick, so the next tick comes 0.033 s later. That is more
            // than the limit of 0.88 / 30 = 0.029 s, so ticks made through run are not held back
            // by the rate limit.
            clock += 1.0 / 30;
        }
    }
};

TEST(CursorEmitterTest, SendsOnlyWhatThePhoneCanSee) {
    Rig rig;
    // The video is half the display's size, so desktop (100, 100) becomes (50, 50).
    auto e = rig.make({0, 0, 1920, 1080}, {960, 540});
    rig.run(*e);
    ASSERT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(rig.sent[0], (msg::Cursor{50, 50, "arrow", true, 1}));

    rig.run(*e, 5);  // resting pointer
    EXPECT_EQ(rig.sent.size(), 1u);

    // Along the diagonal this move is about 0.64 pixels, so a test of straight-line distance would
    // have sent it. The axes are compared one by one.
    rig.location = {100.9, 100.9};  // 0.45 video pixels: below half a pixel on both axes
    rig.run(*e);
    EXPECT_EQ(rig.sent.size(), 1u);

    // The comparison is with the last position sent, x = 50, and not with the last one sampled,
    // 50.45. Otherwise a slow drift of tiny steps would never be reported.
    rig.location = {101.0, 100.0};  // half a pixel on x
    rig.run(*e);
    ASSERT_EQ(rig.sent.size(), 2u);
    EXPECT_EQ(rig.sent[1].x, 50.5);
    EXPECT_EQ(rig.sent[1].seq, 2);

    rig.shape = "ibeam";  // shape alone
    rig.run(*e);
    ASSERT_EQ(rig.sent.size(), 3u);
    EXPECT_EQ(rig.sent[2].shape, "ibeam");

    rig.readable = false;  // an unreadable pointer sends nothing
    rig.run(*e, 3);
    EXPECT_EQ(rig.sent.size(), 3u);
}

TEST(CursorEmitterTest, PointerOnAnotherDisplaySendsOneHiddenMessage) {
    Rig rig;
    auto e = rig.make({0, 0, 1920, 1080}, {1920, 1080});
    rig.run(*e);
    // x is clamped from 2500 to 1920 and the message is marked hidden, which tells the phone to
    // take the cursor away.
    rig.location = {2500, 300};
    rig.run(*e);
    ASSERT_EQ(rig.sent.size(), 2u);
    EXPECT_EQ(rig.sent[1], (msg::Cursor{1920, 300, "arrow", false, 2}));
    // The clamped point still moves from (1920, 300) to (1920, 900), yet a hidden cursor has
    // nothing new to show.
    rig.location = {2600, 900};  // moving while hidden
    rig.run(*e, 3);
    EXPECT_EQ(rig.sent.size(), 2u);
    rig.location = {1920, 1080};  // back, exactly on the corner
    rig.run(*e);
    ASSERT_EQ(rig.sent.size(), 3u);
    // Sequence number 3 shows that the suppressed ticks used up no numbers.
    EXPECT_EQ(rig.sent[2], (msg::Cursor{1920, 1080, "arrow", true, 3}));
}

TEST(CursorEmitterTest, RateLimitDelaysAChangeWithoutForgettingIt) {
    Rig rig;
    auto e = rig.make();
    // Ticked directly, because the steps made by run are too long to fall within the limit.
    e->tick();  // t = 10.0: first message
    rig.location = {200, 200};
    rig.clock += 0.02;  // sooner than 0.88/30 s
    e->tick();
    EXPECT_EQ(rig.sent.size(), 1u);
    // The pointer has not moved since the refused tick. The change goes out only because that tick
    // did not record the new position as sent.
    rig.clock += 0.01;  // 0.03 s after the last message
    e->tick();
    ASSERT_EQ(rig.sent.size(), 2u);
    EXPECT_EQ(rig.sent[1].x, 200);
}

TEST(CursorEmitterTest, SequenceContinuesAcrossEmittersOfOneSession) {
    Rig rig;
    auto first = rig.make();
    rig.run(*first);
    rig.location = {300, 300};
    rig.run(*first);
    first.reset();
    auto second = rig.make();  // a video restart: a new emitter, the same sequence
    // The new emitter does not know what the first one sent, so it reports the resting pointer at
    // once, as number 3.
    rig.run(*second);
    ASSERT_EQ(rig.sent.size(), 3u);
    EXPECT_EQ(rig.sent[2].seq, 3);
}

// The fields have no lock, so once an emitter ticks on a queue they must be changed on that queue.
class FakeCursorSource : public CursorSource {
public:
    std::optional<DesktopPoint> location{DesktopPoint{10, 10}};
    std::shared_ptr<const CursorImage> cursor;
    std::optional<DesktopPoint> pointerLocation() override { return location; }
    std::shared_ptr<const CursorImage> currentCursor() override { return cursor; }
};

// Messages can arrive from the emitter's queue while the test thread waits, hence the mutex and
// the condition variable.
class RecordingSender : public MessageSending {
public:
    void send(const Message& message) override {
        std::lock_guard lock(mutex);
        messages.push_back(message);
        changed.notify_all();
    }
    bool waitForCount(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return messages.size() >= n; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Message> messages;
};

TEST(CursorEmitterLiveTest, MapsAgainstTheRequestedDisplayOrTheMainOne) {
    auto source = std::make_shared<FakeCursorSource>();
    auto displays = std::make_shared<testing::FakeDisplayListing>();
    displays->list = {DisplayDescription{1, 0, 0, 1920, 1080, 1.0, true, "main"},
                      DisplayDescription{2, 1920, 0, 1000, 500, 1.0, false, "right"}};
    auto cursor = std::make_shared<CursorImage>();
    cursor->name = "xterm";
    source->cursor = cursor;
    // On display 2 this is (2420 - 1920, 250) = (500, 250) at scale 1. On the main display x
    // becomes 2420 * 1000 / 1920 = 1260, which is clamped to 1000 and hidden.
    source->location = DesktopPoint{2420, 250};

    struct Case {
        int64_t displayId;
        msg::Cursor expected;
    };
    const Case cases[] = {
        {2, {500, 250, "ibeam", true, 1}},
        {0, {1000, 250.0 * 500 / 1080, "ibeam", false, 1}},  // below 1: the main display
        {7, {1000, 250.0 * 500 / 1080, "ibeam", false, 1}},  // gone: the main display
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.displayId);
        auto sender = std::make_shared<RecordingSender>();
        // A new sequence for each case makes every expected number 1.
        auto e = CursorEmitter::live(c.displayId, 1000, 500, std::make_shared<CursorSequence>(), sender, source,
                                     displays);
        e->tick();
        ASSERT_EQ(sender->messages.size(), 1u);
        EXPECT_EQ(std::get<msg::Cursor>(sender->messages[0]), c.expected);
    }
}

TEST(CursorEmitterLiveTest, NothingIsSentOnceTheSenderIsGone) {
    auto source = std::make_shared<FakeCursorSource>();
    auto displays = std::make_shared<testing::FakeDisplayListing>();
    displays->list = {DisplayDescription{1, 0, 0, 100, 100, 1.0, true, "main"}};
    auto sequence = std::make_shared<CursorSequence>();
    auto sender = std::make_shared<RecordingSender>();
    auto e = CursorEmitter::live(1, 100, 100, sequence, sender, source, displays);
    // Drops the test's only reference. The emitter must not keep the sender alive, or the message
    // would still be delivered.
    sender.reset();
    e->tick();  // the channel is gone: the tick still runs, nothing crashes
    EXPECT_EQ(sequence->next(), 2) << "the message was made (seq 1) but had nowhere to go";
    // No cursor readable at all: "arrow".
    auto sender2 = std::make_shared<RecordingSender>();
    auto e2 = CursorEmitter::live(1, 100, 100, std::make_shared<CursorSequence>(), sender2, source, displays);
    e2->tick();
    ASSERT_EQ(sender2->messages.size(), 1u);
    EXPECT_EQ(std::get<msg::Cursor>(sender2->messages[0]).shape, "arrow");
}

TEST(CursorEmitterLiveTest, TicksOnItsQueueUntilStopped) {
    auto source = std::make_shared<FakeCursorSource>();
    auto displays = std::make_shared<testing::FakeDisplayListing>();
    displays->list = {DisplayDescription{1, 0, 0, 1000, 1000, 1.0, true, "main"}};
    auto sender = std::make_shared<RecordingSender>();
    SerialQueue queue("test.cursor");
    auto e = CursorEmitter::live(1, 1000, 1000, std::make_shared<CursorSequence>(), sender, source, displays);
    queue.sync([&] { source->location = DesktopPoint{1, 1}; });
    e->start(queue);
    ASSERT_TRUE(sender->waitForCount(1)) << "the first tick comes at once";
    // Each move (read on the queue) shows up in a later message.
    for (int i = 2; i <= 4; ++i) {
        // Changed on the queue so that it cannot overlap with a tick reading it. Waiting for the
        // message before the next move keeps two moves from merging into one.
        queue.sync([&] { source->location = DesktopPoint{double(i * 10), 5}; });
        ASSERT_TRUE(sender->waitForCount(static_cast<std::size_t>(i)));
    }
    queue.sync([&] { e->stop(); });
    std::size_t count = 0;
    // The move and the count are made in one queue task, so no tick can come between them.
    queue.sync([&] {
        source->location = DesktopPoint{900, 900};
        count = sender->messages.size();
    });
    queue.sync([] {});
    // Three periods of 1/30 s, long enough for a timer that was still running to send the new
    // position.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    queue.sync([&] { EXPECT_EQ(sender->messages.size(), count); });
    // The listing is read at most once a second, not on every tick.
    queue.sync([&] { EXPECT_LE(displays->calls, 2); });
}

}  // namespace
}  // namespace kestrune
