#pragma once

#include "platform/Runtime/SerialQueue.h"

#include <functional>
#include <memory>

namespace kestrune {

// The thread an object's state lives on, for objects that the application drives from its main thread:
// posting work there and repeating work there. The application passes its UI thread; tests and the host
// pass a SerialQueue.
struct MainThread {
    using Task = std::function<void()>;

    // Runs the task on the thread, later, in order with other posted tasks.
    std::function<void(Task)> post;
    // Runs the task on the thread every interval seconds (first one interval from now) until cancelled.
    std::function<std::shared_ptr<Cancellable>(double intervalSeconds, Task)> every;

    static MainThread of(std::shared_ptr<SerialQueue> queue) {
        return {[queue](Task task) { queue->post(std::move(task)); },
                [queue](double seconds, Task task) { return queue->every(seconds, std::move(task)); }};
    }
};

}  // namespace kestrune
