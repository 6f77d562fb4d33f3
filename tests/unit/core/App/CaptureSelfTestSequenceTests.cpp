/*
 * Plays the whole capture self-test against fakes and compares the lines it logs, the streams it
 * starts and stops, and the damage it asks for. Desk holds the scripted pieces: parts() hands them
 * to the sequence as callbacks, trace() collects the lines, and run() takes one sequence to its
 * end on the calling thread. A test sets Desk's fields first, runs, then inspects what was
 * recorded. The last test runs sequences on another thread, which is why the lines sit behind a
 * mutex with a condition variable.
 */
#include "core/App/CaptureSelfTestSequence.h"

#include "tests/fixtures/fakes/FakeScreenCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::FakeScreenImages;
using testing::ScriptedCaptureStream;
using Status = ScreenSampleStatus;

DisplayDescription displayOf(int64_t id, int32_t x, int32_t width, int32_t height) {
    DisplayDescription d;
    d.id = id;
    d.x = x;
    d.width = width;
    d.height = height;
    // Display 1 is the primary one throughout these tests; y keeps its default.
    d.primary = id == 1;
    return d;
}

// The self-test's pieces as fakes: each stream plays its script, pictures are 1920x1080, the clock moves an
// eighth of a second per reading, the damage ends when the test lets it.
struct Desk {
    // Guards lines, which the sequence's thread appends to while a test may be waiting for one of
    // them.
    std::mutex mutex;
    std::condition_variable lineAdded;
    std::vector<std::string> lines;
    // The second display begins at x 1920, where the first one ends. Windows are given as id,
    // width and height: 11 is too narrow for the window step, 12 is the first that is wide enough,
    // and 13 shows that a later, larger window is not preferred.
    ShareableContent content{{displayOf(1, 0, 1920, 1080), displayOf(2, 1920, 1280, 1024)},
                             {{11, 200, 100}, {12, 800, 600}, {13, 1000, 700}}};
    bool contentFails = false;
    std::shared_ptr<FakeScreenImages> images = std::make_shared<FakeScreenImages>(1920, 1080);
    // A script is an error at the start, the statuses to deliver, and a reason for the stream to
    // end by itself; nullopt means no such error or end.
    ScriptedCaptureStream::Script streamScript{std::nullopt, {Status::complete, Status::idle, Status::complete}, std::nullopt};
    ScriptedCaptureStream::Script windowScript{std::nullopt, {Status::complete}, std::nullopt};
    // Step E counts the end of the stream as a status too: two "0", one "1" and one "3" for "gone"
    // add up to frames=4.
    ScriptedCaptureStream::Script imageScript{std::nullopt, {Status::complete, Status::idle, Status::complete}, "gone"};
    bool noImageStream = false;
    std::shared_ptr<ScriptedCaptureStream::Record> streams = std::make_shared<ScriptedCaptureStream::Record>();
    std::vector<uint64_t> windowsCaptured;
    std::optional<std::pair<double, DesktopPoint>> damage;
    // Filled only when endDamageAtOnce is false. The test must then call it, because the run keeps
    // waiting while the damage lasts.
    std::function<void()> endDamage;
    bool endDamageAtOnce = true;
    double now = 0;

    // The callbacks capture this, so the Desk must stay in place and outlive the sequence built
    // from them.
    CaptureSelfTestSequence::Parts parts() {
        CaptureSelfTestSequence::Parts p;
        p.screenAccess = [] { return true; };
        p.eventPosting = [] { return false; };
        p.content = [this]() -> std::optional<ShareableContent> {
            if (contentFails) return std::nullopt;
            return content;
        };
        p.images = images;
        // The three kinds of stream share one record, so started and stops cover all steps
        // together, in the order they ran.
        p.makeStream = [this] { return std::make_unique<ScriptedCaptureStream>(streamScript, streams); };
        p.makeWindowStream = [this](uint64_t window) {
            windowsCaptured.push_back(window);
            return std::make_unique<ScriptedCaptureStream>(windowScript, streams);
        };
        p.makeImageStream = [this]() -> std::unique_ptr<ScreenCaptureStream> {
            if (noImageStream) return nullptr;
            return std::make_unique<ScriptedCaptureStream>(imageScript, streams);
        };
        // Without a streamer step G can only write its failure line, which makes that line the
        // fixed end of a full run.
        p.makeStreamer = [] { return nullptr; };
        p.startDamage = [this](double seconds, DesktopPoint centre, std::function<void()> ended) {
            damage = std::make_pair(seconds, centre);
            if (endDamageAtOnce) {
                ended();
            } else {
                endDamage = std::move(ended);
            }
        };
        // Time passes only by reading it, so polling ends without real waiting. A picture timed by
        // two successive readings takes 0.125 s, hence the mean of 125 ms in step F.
        p.clock = [this] { return now += 0.125; };
        return p;
    }

    LogHook trace() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
            lineAdded.notify_all();
        };
    }

    bool waitForLineStarting(const std::string& prefix) {
        std::unique_lock lock(mutex);
        // The predicate is checked before the first wait, so a line logged earlier is not missed.
        // The 30 s limit turns a stuck run into a failed test.
        return lineAdded.wait_for(lock, 30s, [&] {
            for (const auto& line : lines) {
                // rfind with position 0 can match only at the start of the line, so it works as a
                // prefix test.
                if (line.rfind(prefix, 0) == 0) return true;
            }
            return false;
        });
    }

    std::vector<std::string> run() {
        // The waits are zero. The 1 is the polling time in seconds of the fake clock, shown as "in
        // 1s", and 45 is the damage length that reaches startDamage.
        CaptureSelfTestSequence::Timing quick{0, 0, 1, 0, 45};
        CaptureSelfTestSequence sequence(parts(), trace(), quick);
        sequence.run();
        std::lock_guard lock(mutex);
        return lines;
    }
};

TEST(CaptureSelfTestSequence, RunsEveryStepInOrderWithItsCounts) {
    Desk desk;
    const std::vector<std::string> expected = {
        "sck-selftest: preflight=true postEvent=false",
        "sck-selftest display: id=1 1920x1080",
        "sck-selftest display: id=2 1280x1024",
        "sck-selftest A: screenshot OK 1920x1080",
        "sck-selftest B-stock-d1: frames=3",
        "sck-selftest B-stock-d2: frames=3",
        "sck-selftest C-prod: frames=3",
        "sck-selftest D-window: frames=1",
        "sck-selftest E: XGetImage stream frames=4 statuses=[(\"0\", 2), (\"1\", 1), (\"3\", 1)]",
        "sck-selftest F: screenshot-poll 3 in 1s (3 fps), mean 125 ms, size 1920x1080",
        "sck-selftest G: FAILED: no screen streamer on this desktop",
    };
    EXPECT_EQ(desk.run(), expected);

    // B per display with stock settings, C on the first display at the production rate, E on the first.
    std::lock_guard lock(desk.streams->mutex);
    // The order is B on display 1, B on display 2, C, D's window and E, so index 3 is the window
    // stream and index 4 is E. The ASSERT keeps the indexing below within bounds.
    ASSERT_EQ(desk.streams->started.size(), 5u);
    EXPECT_EQ(desk.streams->started[0].displayId, 1);
    EXPECT_EQ(desk.streams->started[1].displayId, 2);
    EXPECT_EQ(desk.streams->started[0].fps, ScreenCaptureSettings{}.fps);
    EXPECT_EQ(desk.streams->started[2].displayId, 1);
    EXPECT_EQ(desk.streams->started[2].fps, 30);
    EXPECT_EQ(desk.streams->started[4].displayId, 1);
    EXPECT_EQ(desk.streams->stops, 5) << "every stream is stopped";
    // D takes the first window wider than 300 points; the damage circles the first display's centre.
    EXPECT_EQ(desk.windowsCaptured, std::vector<uint64_t>{12});
    ASSERT_TRUE(desk.damage);
    EXPECT_EQ(desk.damage->first, 45);
    // Half of 1920x1080, with the first display at x 0.
    EXPECT_EQ(desk.damage->second, (DesktopPoint{960, 540}));
}

TEST(CaptureSelfTestSequence, ContentFailureAndNoDisplaysEndBeforeAnyCapture) {
    Desk failing;
    failing.contentFails = true;
    EXPECT_EQ(failing.run(), (std::vector<std::string>{"sck-selftest: preflight=true postEvent=false",
                                                       "sck-selftest: shareable content FAILED"}));
    Desk empty;
    empty.content.displays.clear();
    EXPECT_EQ(empty.run(), (std::vector<std::string>{"sck-selftest: preflight=true postEvent=false",
                                                     "sck-selftest: no displays"}));
    // The early end must leave no trace in any fake: no picture taken, no stream started, no
    // damage asked for.
    for (Desk* desk : {&failing, &empty}) {
        EXPECT_EQ(desk->images->captures.load(), 0);
        EXPECT_TRUE(desk->streams->started.empty());
        EXPECT_FALSE(desk->damage) << "no damage window for a run that ends early";
    }
}

TEST(CaptureSelfTestSequence, AFailingStepWritesItsLineAndTheNextStepRuns) {
    Desk desk;
    desk.images->failAfter = 0;  // no screenshot at all: A and F fail, F without a summary
    desk.streamScript = {"cannot open the X display", {}, std::nullopt};
    // A stream that ends by itself still reports its count: first the stopped line, then frames=2
    // for the two statuses delivered before the end.
    desk.windowScript = {std::nullopt, {Status::complete, Status::complete}, "window went away"};
    desk.imageScript = {"display 1 not found", {}, std::nullopt};
    // A width of 300 is refused and 301 is taken, so the limit is strict. Window 22 is chosen
    // although it is only 20 high: height plays no part.
    desk.content.windows = {{21, 300, 900}, {22, 301, 20}};
    const std::vector<std::string> expected = {
        "sck-selftest: preflight=true postEvent=false",
        "sck-selftest display: id=1 1920x1080",
        "sck-selftest display: id=2 1280x1024",
        "sck-selftest A: screenshot FAILED: display 1 could not be read",
        "sck-selftest B-stock-d1: FAILED: cannot open the X display",
        "sck-selftest B-stock-d2: FAILED: cannot open the X display",
        "sck-selftest C-prod: FAILED: cannot open the X display",
        "sck-selftest D-window: stopped: window went away",
        "sck-selftest D-window: frames=2",
        "sck-selftest E: start err=display 1 not found",
        "sck-selftest F: FAILED: display 1 could not be read",
        "sck-selftest G: FAILED: no screen streamer on this desktop",
    };
    EXPECT_EQ(desk.run(), expected);
    EXPECT_EQ(desk.windowsCaptured, std::vector<uint64_t>{22});
    EXPECT_EQ(desk.streams->stops, 5) << "a stream that failed to start is stopped too";
}

TEST(CaptureSelfTestSequence, PollingEndsAtTheFirstFailedScreenshotAndNarrowWindowsGiveNoWindowStep) {
    Desk desk;
    desk.images->failAfter = 2;  // A's picture and one polled picture
    desk.noImageStream = true;
    // Neither window is wider than 300, so step D writes no line at all and E moves up to index 7.
    desk.content.windows = {{31, 300, 900}, {32, 120, 2000}};
    const auto lines = desk.run();
    // One preflight line, two displays, A, two for B, then C, E, F and G.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[6], "sck-selftest C-prod: frames=3");
    EXPECT_EQ(lines[7], "sck-selftest E: XGetImage stream init FAILED");
    EXPECT_EQ(lines[8], "sck-selftest F: FAILED: display 1 could not be read");
    // A's picture, one polled picture and the failed attempt that ends the polling. The picture
    // that did succeed gets no summary line.
    EXPECT_EQ(desk.images->captures.load(), 3);
    EXPECT_TRUE(desk.windowsCaptured.empty());
}

TEST(CaptureSelfTestSequence, WaitsForTheDamageToEndAndCancelCutsTheWaitsShort) {
    Desk desk;
    desk.endDamageAtOnce = false;
    CaptureSelfTestSequence::Timing quick{0, 0, 1, 0, 45};
    CaptureSelfTestSequence sequence(desk.parts(), desk.trace(), quick);
    // The future is declared after the sequence and so destroyed before it; its destructor waits
    // for the run, which therefore never outlives the sequence it uses.
    auto finished = std::async(std::launch::async, [&] { sequence.run(); });
    // Every step is done once G's line is there; the run still waits for the damage.
    ASSERT_TRUE(desk.waitForLineStarting("sck-selftest G:"));
    EXPECT_EQ(finished.wait_for(100ms), std::future_status::timeout) << "the run waits for the damage";
    desk.endDamage();
    EXPECT_EQ(finished.wait_for(30s), std::future_status::ready);

    // Long waits end at cancel(); the remaining steps still write their lines.
    Desk slow;
    // The polling time stays at 1 because the fake clock passes it by readings; the other values
    // are far beyond the 30 s the test allows, so only cancel() can end those waits in time.
    CaptureSelfTestSequence::Timing long_{1000, 1000, 1, 1000, 1000};
    CaptureSelfTestSequence cancelled(slow.parts(), slow.trace(), long_);
    auto running = std::async(std::launch::async, [&] { cancelled.run(); });
    // Nothing orders this call against the start of run() on the other thread, so a cancel that
    // comes first has to count as well.
    cancelled.cancel();
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    std::lock_guard lock(slow.mutex);
    EXPECT_EQ(slow.lines.back(), "sck-selftest G: FAILED: no screen streamer on this desktop");
}

}  // namespace
}  // namespace kestrune
