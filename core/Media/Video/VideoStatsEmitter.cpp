#include "core/Media/Video/VideoStatsEmitter.h"

namespace kestrune {

VideoStatsEmitter::VideoStatsEmitter() : queue_(std::make_unique<SerialQueue>(queueLabel)) {
    SerialQueue* queue = queue_.get();
    repeater_ = [queue](double seconds, SerialQueue::Task task) { return queue->every(seconds, std::move(task)); };
}

VideoStatsEmitter::VideoStatsEmitter(Repeater repeater) : repeater_(std::move(repeater)) {}

VideoStatsEmitter::~VideoStatsEmitter() {
    stop();
    // queue_ goes last: its destructor waits for a report that may be running.
}

void VideoStatsEmitter::start(ReportFn report, SendFn send) {
    std::lock_guard guard(lock_);
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    timer_ = repeater_(interval, [report = std::move(report), send = std::move(send)] {
        if (!report || !send) return;
        send(Message(msg::VideoStats{report()}));
    });
}

void VideoStatsEmitter::stop() {
    std::shared_ptr<Cancellable> timer;
    {
        std::lock_guard guard(lock_);
        timer = std::move(timer_);
        timer_.reset();
    }
    if (timer) timer->cancel();
    // A report under way on the emitter's own queue finishes before stop returns.
    if (queue_ && !queue_->isCurrent()) queue_->sync([] {});
}

bool VideoStatsEmitter::isRunning() const {
    std::lock_guard guard(lock_);
    return timer_ != nullptr;
}

}  // namespace kestrune
