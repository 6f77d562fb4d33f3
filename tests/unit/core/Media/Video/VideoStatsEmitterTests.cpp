/*
 * Drives a VideoStatsEmitter through start, restart, stop and destruction and checks which reports
 * reach the send callback. The fixture passes in a timer factory that hands back ManualTimer
 * objects, so time moves only when a test calls fire(): the tick runs the emitter's task, which
 * builds a report and sends it as a message. The last test builds the emitter without a factory
 * and waits for a real tick on another thread.
 */
#include "core/Media/Video/VideoStatsEmitter.h"

#include "platform/Runtime/HostClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <pthread.h>
#include <vector>

namespace kestrune {
namespace {

// A timer that runs only when the test fires it.
struct ManualTimer final : Cancellable {
    double interval;
    SerialQueue::Task task;
    bool cancelled = false;
    void cancel() override { cancelled = true; }
    // A cancelled timer stays silent, so a test can fire one that was replaced or stopped and see
    // that nothing more is sent.
    void fire() {
        if (!cancelled) task();
    }
};

struct EmitterFixture : ::testing::Test {
    // Holds one entry per start, in order, and shares ownership, so a timer can still be inspected
    // after the emitter has let go of it. Declared before the emitter because the factory writes
    // into it.
    std::vector<std::shared_ptr<ManualTimer>> timers;
    VideoStatsEmitter emitter{[this](double interval, SerialQueue::Task task) {
        auto timer = std::make_shared<ManualTimer>();
        timer->interval = interval;
        timer->task = std::move(task);
        timers.push_back(timer);
        return timer;
    }};
    std::vector<Message> sent;
    // Counted apart from the sends, which shows that no report is built ahead of the first tick.
    int reportsBuilt = 0;

    void start(std::int64_t frames) {
        emitter.start(
            [this, frames] {
                ++reportsBuilt;
                VideoStatsReport report;
                report.winMs = 2000;
                report.frames = frames;
                return report;
            },
            [this](const Message& message) { sent.push_back(message); });
    }

    // Both at() and std::get throw on a missing or different message, so a wrong send fails the
    // test.
    std::int64_t sentFrames(std::size_t i) const { return std::get<msg::VideoStats>(sent.at(i)).report.frames; }
};

TEST_F(EmitterFixture, ReportsEverySecondFromOneSecondAfterTheStart) {
    EXPECT_FALSE(emitter.isRunning());
    start(30);
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0]->interval, 1.0);
    EXPECT_TRUE(emitter.isRunning());
    EXPECT_TRUE(sent.empty()) << "nothing at the start itself";
    EXPECT_EQ(reportsBuilt, 0);

    timers[0]->fire();
    timers[0]->fire();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(reportsBuilt, 2);
    EXPECT_EQ(sentFrames(0), 30);
    EXPECT_TRUE(std::holds_alternative<msg::VideoStats>(sent[1]));
}

TEST_F(EmitterFixture, RestartReplacesTheTimer) {
    start(1);
    start(2);
    ASSERT_EQ(timers.size(), 2u);
    EXPECT_TRUE(timers[0]->cancelled);
    EXPECT_FALSE(timers[1]->cancelled);
    // Timer 0 was cancelled by the second start, so only the report with 2 frames arrives.
    timers[0]->fire();
    timers[1]->fire();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sentFrames(0), 2);
}

TEST_F(EmitterFixture, StopBeforeTheFirstSecondSendsNothing) {
    start(1);
    emitter.stop();
    EXPECT_FALSE(emitter.isRunning());
    EXPECT_TRUE(timers[0]->cancelled);
    timers[0]->fire();
    EXPECT_TRUE(sent.empty());
    emitter.stop();  // a second stop is harmless
}

TEST(VideoStatsEmitter, ReleasingTheEmitterCancelsItsTimer) {
    // Lives outside the block, so the timer outlasts the emitter and its cancelled flag can be
    // read afterwards.
    std::shared_ptr<ManualTimer> timer;
    {
        VideoStatsEmitter emitter([&](double, SerialQueue::Task task) {
            timer = std::make_shared<ManualTimer>();
            timer->task = std::move(task);
            return timer;
        });
        emitter.start([] { return VideoStatsReport(); }, [](const Message&) {});
    }
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->cancelled);
}

// The real timer runs on the emitter's own statistics queue.
TEST(VideoStatsEmitter, RunsOnItsOwnQueue) {
    VideoStatsEmitter emitter;
    std::promise<std::string> firstSend;
    auto future = firstSend.get_future();
    // The callback runs on the queue's thread and may tick again before stop(). Setting a promise
    // twice throws, so only the first send fulfils it.
    std::atomic<int> sends{0};
    const double started = monotonicSeconds();
    emitter.start([] { return VideoStatsReport(); },
                  [&](const Message& message) {
                      if (sends.fetch_add(1) != 0) return;
                      // Linux thread names hold at most 15 characters plus the terminating null.
                      char name[16] = {};
                      pthread_getname_np(pthread_self(), name, sizeof name);
                      firstSend.set_value(std::holds_alternative<msg::VideoStats>(message) ? name : "wrong message");
                  });
    // The bound turns a timer that never fires into a failure instead of a hang.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Slightly under the nominal second, to leave room for timer and clock tolerance.
    EXPECT_GE(monotonicSeconds() - started, 0.9);
    EXPECT_EQ(future.get(), "rune.videostats");  // the last 15 characters of "com.kestrune.videostats"
    emitter.stop();
}

}  // namespace
}  // namespace kestrune
