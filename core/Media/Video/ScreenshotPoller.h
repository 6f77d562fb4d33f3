#pragma once

#include "core/Media/Video/PollCadence.h"
#include "platform/Runtime/HostClock.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Runtime/SerialQueue.h"
#include "platform/Video/PixelBuffer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kestrune {

class PacedEncoder;

// The screenshot fallback: takes screenshots on a queue of its own (a screenshot may block) and
// encodes them on the owner's queue, at the requested rate while the screen changes and slower once it
// stands still, never so slowly that a periodic keyframe is late. Every field belongs to the owner's
// queue; begin and stop are called there.
class ScreenshotPoller {
public:
    using Capture = std::function<PixelBufferRef()>;
    // Runs a task on the owner's queue after the given number of seconds.
    using Timer = std::function<std::shared_ptr<Cancellable>(double seconds, SerialQueue::Task task)>;

    ScreenshotPoller(SerialQueue& owner, Timer after, PacedEncoder& encoder, Clock clock, LogHook log);
    ~ScreenshotPoller();

    ScreenshotPoller(const ScreenshotPoller&) = delete;
    ScreenshotPoller& operator=(const ScreenshotPoller&) = delete;

    // Polls `capture` at `fps` into a video of outW x outH, replacing a loop already running. `self` is a
    // weak handle on this poller that keeps its owner alive while locked: the loop's tasks hold only it.
    void begin(std::weak_ptr<ScreenshotPoller> self, Capture capture, int fps, int64_t outW, int64_t outH);
    // Ends the loop; a screenshot under way is dropped.
    void stop();
    // Finishes the screenshot queue; for the owner's destructor.
    void finish();

    bool running() const { return loop_ != nullptr; }
    int64_t frames() const { return frames_; }

private:
    struct Loop {
        Capture capture;
        double interval = 0;  // the wait after a screenshot that gave no picture
        Clock clock;
        std::atomic<bool> cancelled{false};
    };

    static void pollOnce(const std::weak_ptr<ScreenshotPoller>& weak, const std::shared_ptr<Loop>& loop);
    void scheduleNext(const std::weak_ptr<ScreenshotPoller>& weak, const std::shared_ptr<Loop>& loop);
    // Encodes one screenshot; returns the seconds until the next one.
    double encodePicture(const PixelBufferRef& image, double requestedAt);

    SerialQueue& owner_;
    Timer after_;
    PacedEncoder& encoder_;
    Clock clock_;
    LogHook log_;
    std::unique_ptr<SerialQueue> queue_;  // created on the first begin
    std::shared_ptr<Loop> loop_;
    std::shared_ptr<Cancellable> timer_;
    PollCadence cadence_{30, PollCadence::defaultTiers()};
    PixelBufferRef lastEncoded_;
    int64_t frames_ = 0;
    int64_t outW_ = 0;
    int64_t outH_ = 0;
};

}  // namespace kestrune
