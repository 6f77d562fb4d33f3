#include "platform/Runtime/SerialQueue.h"

#include "platform/Runtime/Reaper.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <pthread.h>

namespace kestrune {

namespace {

// The timer itself: it lives on the queue, kept alive only by its pending wait (and a cancel on its way),
// so it always ends on the queue's thread or with the queue's io_context, never after it.
class TimerTask final : public std::enable_shared_from_this<TimerTask> {
public:
    TimerTask(boost::asio::io_context& io, double interval, bool repeating, SerialQueue::Task task,
              std::shared_ptr<std::atomic<bool>> cancelled)
        : timer_(io),
          interval_(toDuration(interval)),
          repeating_(repeating),
          task_(std::move(task)),
          cancelled_(std::move(cancelled)) {}

    void arm() {
        timer_.expires_after(interval_);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (ec || self->cancelled_->load()) return;
            self->task_();
            if (self->repeating_ && !self->cancelled_->load()) self->arm();
        });
    }

    // On the queue: wakes the pending wait so the timer goes at once.
    void stopWaiting() { timer_.cancel(); }
    boost::asio::any_io_executor executor() { return timer_.get_executor(); }

private:
    static std::chrono::steady_clock::duration toDuration(double seconds) {
        if (!(seconds > 0)) seconds = 0;
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
    }

    boost::asio::steady_timer timer_;
    std::chrono::steady_clock::duration interval_;
    bool repeating_;
    SerialQueue::Task task_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// What the caller holds: it refers to the timer weakly, so a handle may outlive the queue.
class TimerHandle final : public Cancellable {
public:
    TimerHandle(std::weak_ptr<TimerTask> task, std::shared_ptr<std::atomic<bool>> cancelled)
        : task_(std::move(task)), cancelled_(std::move(cancelled)) {}

    void cancel() override {
        if (cancelled_->exchange(true)) return;
        // A timer still waiting is woken on its queue (and released there, by the posted task).
        if (auto task = task_.lock()) boost::asio::post(task->executor(), [task] { task->stopWaiting(); });
    }

private:
    std::weak_ptr<TimerTask> task_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

std::shared_ptr<Cancellable> schedule(boost::asio::io_context& io, double seconds, bool repeating,
                                      SerialQueue::Task task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto timer = std::make_shared<TimerTask>(io, seconds, repeating, std::move(task), cancelled);
    timer->arm();
    return std::make_shared<TimerHandle>(timer, std::move(cancelled));
}

}  // namespace

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)),
      work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_.get_executor())) {
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    thread_ = std::thread([this, &started] {
        std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
        pthread_setname_np(pthread_self(), name.c_str());
        started.set_value(std::this_thread::get_id());
        io_.run();
    });
    threadId_ = id.get();
}

SerialQueue::~SerialQueue() {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
}

void SerialQueue::post(Task task) { boost::asio::post(io_, std::move(task)); }

std::shared_ptr<Cancellable> SerialQueue::after(double seconds, Task task) {
    return schedule(io_, seconds, false, std::move(task));
}

std::shared_ptr<Cancellable> SerialQueue::every(double intervalSeconds, Task task) {
    return schedule(io_, intervalSeconds, true, std::move(task));
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == threadId_; }

void SerialQueue::sync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::promise<void> done;
    post([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

void SerialQueue::release(std::unique_ptr<SerialQueue>& queue) {
    if (queue && queue->isCurrent()) {
        releaseInBackground(queue);
        return;
    }
    queue.reset();
}

void SerialQueue::releaseInBackground(std::unique_ptr<SerialQueue>& queue) {
    if (!queue) return;
    Reaper::hand([q = std::shared_ptr<SerialQueue>(std::move(queue))]() mutable { q.reset(); });
}

}  // namespace kestrune
