#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kestrune {

// A handle to a scheduled one-shot or repeating task. Cancelling is idempotent and safe from any thread
// while the queue exists; a task cancelled before it runs never runs. Dropping the handle does not cancel
// the task, and a handle may outlive its queue.
class Cancellable {
public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
};

// One thread with one Boost.Asio io_context: every task posted here runs in order, one at a time.
// The owner of a piece of state posts all work on it to the state's queue.
class SerialQueue {
public:
    using Task = std::function<void()>;

    explicit SerialQueue(std::string label);
    ~SerialQueue();  // runs no further tasks; joins the thread (must not be called from the queue itself)

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Runs task on the queue, after everything posted before it.
    void post(Task task);
    // Runs task once, after the given number of seconds (clamped at 0).
    std::shared_ptr<Cancellable> after(double seconds, Task task);
    // Runs task every interval seconds (first run one interval from now) until cancelled.
    std::shared_ptr<Cancellable> every(double intervalSeconds, Task task);

    // True when called from a task running on this queue.
    bool isCurrent() const;
    // Posts task and waits for it to finish. Never call it from this queue; meant for tests and shutdown.
    void sync(const Task& task);

    // The io_context of the queue, for sockets and timers whose handlers must run here.
    boost::asio::io_context& context() { return io_; }

    // For an owner's destructor: finishes the owner's queue. When the owner goes away inside one of
    // the queue's own tasks, the queue cannot join its own thread, so the reaper finishes it once that
    // task has returned; otherwise it finishes here.
    static void release(std::unique_ptr<SerialQueue>& queue);
    // Hands the queue to the reaper without waiting for it, wherever it is called from: for a queue whose
    // running task may block for a while. Reaper::drain() waits for it.
    static void releaseInBackground(std::unique_ptr<SerialQueue>& queue);

private:
    std::string label_;
    boost::asio::io_context io_;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace kestrune
