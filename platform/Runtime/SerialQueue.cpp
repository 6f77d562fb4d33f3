#include "platform/Runtime/SerialQueue.h"

#include "platform/Runtime/Reaper.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <pthread.h>

namespace kestrune {

namespace {

class TimerTask final : public Cancellable, public std::enable_shared_from_this<TimerTask> {
public:
    TimerTask(boost::asio::io_context& io, double interval, bool repeating, SerialQueue::Task task)
        : timer_(io), interval_(toDuration(interval)), repeating_(repeating), task_(std::move(task)) {}

    void start() { arm(); }

    void cancel() override {
        cancelled_.store(true);
        // The timer itself belongs to the queue's thread; wake it there.
        auto self = shared_from_this();
        boost::asio::post(timer_.get_executor(), [self] { self->timer_.cancel(); });
    }

private:
    static std::chrono::steady_clock::duration toDuration(double seconds) {
        if (!(seconds > 0)) seconds = 0;
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
    }

    void arm() {
        timer_.expires_after(interval_);
        auto self = shared_from_this();
        timer_.async_wait([self](const boost::system::error_code& ec) {
            if (ec || self->cancelled_.load()) return;
            self->task_();
            if (self->repeating_ && !self->cancelled_.load()) self->arm();
        });
    }

    boost::asio::steady_timer timer_;
    std::chrono::steady_clock::duration interval_;
    bool repeating_;
    SerialQueue::Task task_;
    std::atomic<bool> cancelled_{false};
};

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
    auto timer = std::make_shared<TimerTask>(io_, seconds, false, std::move(task));
    timer->start();
    return timer;
}

std::shared_ptr<Cancellable> SerialQueue::every(double intervalSeconds, Task task) {
    auto timer = std::make_shared<TimerTask>(io_, intervalSeconds, true, std::move(task));
    timer->start();
    return timer;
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
