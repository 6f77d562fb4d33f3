#pragma once

#include "core/Protocol/Message.h"
#include "core/Protocol/VideoStatsReport.h"
#include "platform/Runtime/SerialQueue.h"

#include <functional>
#include <memory>
#include <mutex>

namespace kestrune {

// Sends a `videoStats` report once a second while video runs, from its own serial queue, off the
// capture, encoder and network threads. Each start restarts the timer (first report one second after
// the start); stop, or releasing the emitter, cancels it. Thread-safe.
class VideoStatsEmitter {
public:
    using ReportFn = std::function<VideoStatsReport()>;
    using SendFn = std::function<void(const Message&)>;
    // Schedules task every interval seconds, the first run one interval from now.
    using Repeater = std::function<std::shared_ptr<Cancellable>(double interval, SerialQueue::Task task)>;

    static constexpr const char* queueLabel = "com.kestrune.videostats";
    static constexpr double interval = 1.0;

    // Runs the timer on a queue of its own.
    VideoStatsEmitter();
    // Runs the timer through the given scheduler (a test's manual timer, or another queue).
    explicit VideoStatsEmitter(Repeater repeater);
    // Cancels the timer and waits for a report being built. Never release the emitter from its own queue.
    ~VideoStatsEmitter();

    VideoStatsEmitter(const VideoStatsEmitter&) = delete;
    VideoStatsEmitter& operator=(const VideoStatsEmitter&) = delete;

    // Cancels the current timer, if any, and starts a new one. Both callbacks are held by the timer;
    // callers make them hold the channel weakly.
    void start(ReportFn report, SendFn send);
    // Cancels and clears the timer. No report is sent after stop returns: one being built on the emitter's
    // own queue is waited for (with a repeater of the caller's, the caller's queue is its to mind).
    void stop();
    bool isRunning() const;

private:
    std::unique_ptr<SerialQueue> queue_;
    Repeater repeater_;
    mutable std::mutex lock_;
    std::shared_ptr<Cancellable> timer_;
};

}  // namespace kestrune
