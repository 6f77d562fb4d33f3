#include "platform/Runtime/Reaper.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <pthread.h>

namespace kestrune {

namespace {

class ReaperThread {
public:
    ~ReaperThread() { drain(); }

    void hand(Reaper::Job job) {
        std::thread finished;
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            if (running_) return;
            // The previous worker has left its loop (running_ is cleared as its last step): join it here.
            finished = std::move(worker_);
            running_ = true;
            worker_ = std::thread([this] { run(); });
        }
        if (finished.joinable()) finished.join();
    }

    void drain() {
        std::thread finished;
        {
            std::unique_lock lock(mutex_);
            if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id()) return;
            idle_.wait(lock, [this] { return !running_; });
            finished = std::move(worker_);
        }
        if (finished.joinable()) finished.join();
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "kestrune.reaper");
        std::unique_lock lock(mutex_);
        while (!jobs_.empty()) {
            Reaper::Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // what the job held goes away here, before the reaper may count as idle
            lock.lock();
        }
        running_ = false;
        idle_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<Reaper::Job> jobs_;  // guarded by mutex_
    bool running_ = false;          // guarded by mutex_: a worker is in its loop
    std::thread worker_;            // guarded by mutex_
};

ReaperThread& reaper() {
    static ReaperThread instance;
    return instance;
}

}  // namespace

void Reaper::hand(Job job) {
    if (job) reaper().hand(std::move(job));
}

void Reaper::handThread(std::thread thread) {
    if (!thread.joinable()) return;
    reaper().hand([t = std::make_shared<std::thread>(std::move(thread))] { t->join(); });
}

void Reaper::drain() { reaper().drain(); }

}  // namespace kestrune
