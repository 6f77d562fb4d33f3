#include "platform/Runtime/Reaper.h"
#include "platform/Runtime/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// The threads of this process with this name (a sanitizer's own threads come and go and are not counted).
std::size_t threadsNamed(const std::string& name) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++n;
    }
    return n;
}

// A queue's owner that lets go of it from inside one of the queue's own tasks.
struct Owner {
    std::unique_ptr<SerialQueue> queue = std::make_unique<SerialQueue>("test.owner");
    ~Owner() { SerialQueue::release(queue); }
};

TEST(Reaper, QueuesReleasedFromTheirOwnTasksAreJoinedByDrain) {
    std::atomic<int> destroyed{0};
    for (int i = 0; i < 5; ++i) {
        auto owner = std::make_shared<Owner>();
        SerialQueue* queue = owner->queue.get();
        std::promise<void> posted;
        std::promise<void> ran;
        // The owner's last reference goes inside the queue's task, so the queue cannot end itself. (The
        // task waits until post has returned: whoever posts holds the owner, as real callers do.)
        queue->post([owner = std::move(owner), posted = posted.get_future().share(), &ran, &destroyed]() mutable {
            posted.wait();
            owner.reset();
            destroyed++;
            ran.set_value();
        });
        posted.set_value();
        ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
    }
    Reaper::drain();
    EXPECT_EQ(destroyed.load(), 5);
    EXPECT_EQ(threadsNamed("test.owner"), 0u) << "every queue thread has ended";
    EXPECT_EQ(threadsNamed("kestrune.reaper"), 0u) << "and the reaper's own";
}

TEST(Reaper, JobsRunInOrderAndDrainWaitsForJobsHandedByJobs) {
    std::mutex mutex;
    std::vector<int> order;
    auto record = [&](int n) {
        std::lock_guard lock(mutex);
        order.push_back(n);
    };
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    Reaper::hand([opened] { opened.wait(); });  // holds the reaper until the jobs below are queued
    for (int i = 0; i < 3; ++i) Reaper::hand([&, i] { record(i); });
    Reaper::hand([&] {
        Reaper::drain();  // from a job: returns at once instead of waiting for itself
        Reaper::hand([&] { record(4); });
        record(3);
    });
    gate.set_value();
    Reaper::drain();
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Reaper, AThreadHandedOverIsJoinedOnceItEnds) {
    std::promise<void> finish;
    auto release = finish.get_future().share();
    std::atomic<bool> ended{false};
    std::promise<std::thread> self;
    auto selfFuture = self.get_future();
    std::promise<void> handed;
    std::thread worker([&, release] {
        // The thread hands itself over, as a capture thread that is stopped from its own callback does.
        pthread_setname_np(pthread_self(), "test.handed");
        Reaper::handThread(selfFuture.get());
        handed.set_value();
        release.wait();
        ended = true;
    });
    self.set_value(std::move(worker));
    ASSERT_EQ(handed.get_future().wait_for(10s), std::future_status::ready);
    finish.set_value();
    Reaper::drain();
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(threadsNamed("test.handed"), 0u);
    EXPECT_EQ(threadsNamed("kestrune.reaper"), 0u);
}

}  // namespace
}  // namespace kestrune
