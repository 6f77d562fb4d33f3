/*
 * Checks that a serial queue runs its tasks one at a time on its own thread, in posting order, and
 * that delayed and repeating work honours cancellation. Counters and promises carry results back
 * to the test thread. Waits for a task to run are mostly bounded at 5 seconds, and longer delayed
 * tasks leave time for an unwanted run to show.
 */
#include "platform/Runtime/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksInOrderOnItsOwnThread) {
    SerialQueue queue("test.order");
    EXPECT_EQ(queue.label(), "test.order");
    EXPECT_FALSE(queue.isCurrent());
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        queue.post([&, i] {
            // fetch_add returns the count before adding, so anything but 0 means another task is
            // still inside.
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    bool current = false;
    // sync() waits its turn behind the 200 posted tasks, so `order` can be read afterwards without
    // a lock.
    queue.sync([&] { current = queue.isCurrent(); });
    EXPECT_TRUE(current);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueue, DelayedTasksRunOnceAndCancelledOnesNever) {
    SerialQueue queue("test.after");
    std::promise<void> ran;
    std::atomic<int> runs{0};
    std::atomic<int> cancelledRuns{0};
    queue.after(0.02, [&] {
        runs++;
        ran.set_value();
    });
    auto cancelled = queue.after(0.02, [&] { cancelledRuns++; });
    cancelled->cancel();
    cancelled->cancel();  // idempotent
    ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    queue.after(0.05, [] {});
    std::promise<void> later;
    queue.after(0.1, [&] { later.set_value(); });
    ASSERT_EQ(later.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(cancelledRuns, 0);
}

TEST(SerialQueue, RepeatingTimerRunsUntilCancelledFromItsOwnTask) {
    SerialQueue queue("test.every");
    std::atomic<int> ticks{0};
    std::promise<void> third;
    std::shared_ptr<Cancellable> timer;
    // Starting the timer from inside the queue holds back the first tick until `timer` is
    // assigned.
    queue.sync([&] {
        timer = queue.every(0.005, [&] {
            if (++ticks == 3) {
                timer->cancel();
                third.set_value();
            }
        });
    });
    ASSERT_EQ(third.get_future().wait_for(5s), std::future_status::ready);
    std::promise<void> settled;
    // Ten periods of 5 ms: enough for a fourth tick to show.
    queue.after(0.05, [&] { settled.set_value(); });
    settled.get_future().wait();
    EXPECT_EQ(ticks, 3);
}

TEST(SerialQueue, DestructionDropsPendingWork) {
    std::atomic<int> runs{0};
    {
        SerialQueue queue("test.drop");
        queue.after(10.0, [&] { runs++; });
        queue.every(10.0, [&] { runs++; });
    }
    EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace kestrune
