/*
 * Runs a screenshot loop that hops between two serial queues. A picture is taken on the poll
 * queue, then handed to the owner's queue, where it is compared with the last encoded one, given
 * to the encoder and used to choose the next delay. The next round is posted only after that, so
 * one loop never has two screenshots under way. Each begin makes a new Loop object, whose flag
 * ends the tasks still holding it.
 */
#include "core/Media/Video/ScreenshotPoller.h"

#include "core/Media/Video/FrameChangeDetector.h"
#include "core/Media/Video/PacedEncoder.h"

#include <algorithm>
#include <string>
#include <utility>

namespace kestrune {

namespace {

// A change of size counts as a difference at once, since the byte comparison takes one width and
// height for both buffers.
bool picturesDiffer(const PixelBuffer& a, const PixelBuffer& b) {
    if (a.width() != b.width() || a.height() != b.height()) return true;
    return FrameChangeDetector::differs({a.data(), a.stride()}, {b.data(), b.stride()}, a.width(), a.height(), 4);
}

std::string sizeText(int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

ScreenshotPoller::ScreenshotPoller(SerialQueue& owner, Timer after, PacedEncoder& encoder, Clock clock, LogHook log)
    : owner_(owner), after_(std::move(after)), encoder_(encoder), clock_(std::move(clock)), log_(std::move(log)) {
    if (!clock_) clock_ = monotonicSeconds;
}

ScreenshotPoller::~ScreenshotPoller() {
    stop();
    finish();
}

void ScreenshotPoller::finish() { SerialQueue::release(queue_); }

void ScreenshotPoller::begin(std::weak_ptr<ScreenshotPoller> self, Capture capture, int fps, int64_t outW,
                             int64_t outH) {
    // A rate of zero or below becomes 1, which keeps the division for the interval defined.
    fps = std::max(fps, 1);
    frames_ = 0;
    outW_ = outW;
    outH_ = outH;
    lastEncoded_.reset();
    cadence_ = PollCadence(fps, PollCadence::defaultTiers());
    // Tasks of the previous loop hold their own pointer to it, so the flag stops them even after
    // loop_ points elsewhere.
    if (loop_) loop_->cancelled = true;
    loop_ = std::make_shared<Loop>();
    loop_->capture = std::move(capture);
    loop_->interval = 1.0 / fps;
    loop_->clock = clock_;
    if (!queue_) queue_ = std::make_unique<SerialQueue>("com.kestrune.screenstream.poll");
    queue_->post([weak = std::move(self), loop = loop_] { pollOnce(weak, loop); });
}

void ScreenshotPoller::stop() {
    if (loop_) {
        loop_->cancelled = true;
        loop_.reset();
    }
    if (timer_) timer_->cancel();
    timer_.reset();
    lastEncoded_.reset();
}

// On the screenshot queue: one screenshot, then on to the owner's queue to encode it and plan the next.
void ScreenshotPoller::pollOnce(const std::weak_ptr<ScreenshotPoller>& weak, const std::shared_ptr<Loop>& loop) {
    if (loop->cancelled) return;
    const double requestedAt = loop->clock();
    PixelBufferRef image = loop->capture();
    auto self = weak.lock();
    if (!self || loop->cancelled) return;
    self->owner_.post([weak, loop, image = std::move(image), requestedAt] {
        auto me = weak.lock();
        // Checked again on the queue where begin and stop run, so neither can cancel the loop
        // between this test and the end of the task.
        if (!me || loop->cancelled) return;
        const double delay = image ? me->encodePicture(image, requestedAt) : loop->interval;
        // The delay counts from the request, so the time spent capturing and encoding is taken
        // off: 0.033 s after 0.020 s of work leaves 0.013 s for the timer, while 0.032 s of work
        // starts the next round at once.
        const double remaining = delay - (loop->clock() - requestedAt);
        if (remaining > 0.002) {
            me->timer_ = me->after_(remaining, [weak, loop] {
                if (auto poller = weak.lock()) poller->scheduleNext(weak, loop);
            });
        } else {
            me->scheduleNext(weak, loop);
        }
    });
}

void ScreenshotPoller::scheduleNext(const std::weak_ptr<ScreenshotPoller>& weak, const std::shared_ptr<Loop>& loop) {
    if (loop->cancelled || !queue_) return;
    queue_->post([weak, loop] { pollOnce(weak, loop); });
}

double ScreenshotPoller::encodePicture(const PixelBufferRef& image, double requestedAt) {
    const double now = clock_();
    if (!encoder_.hasEncoder() || !image) return cadence_.next(now, false);
    const bool changed = !lastEncoded_ || picturesDiffer(*image, *lastEncoded_);
    ++frames_;
    if (frames_ == 1 || frames_ % 300 == 0)
        emitLog(log_, "poll frame #" + std::to_string(frames_) + ": " + sizeText(image->width(), image->height()) +
                          " → " + sizeText(outW_, outH_));
    const auto decision = encoder_.encode(image, requestedAt, changed, true);
    // Only an encoded picture becomes the reference, so a change the encoder passed over still
    // counts as a change next time.
    if (decision.isEncode()) lastEncoded_ = image;
    const double next = cadence_.next(now, changed);
    const double keyframeIn = encoder_.secondsUntilKeyframe(now);
    // A near keyframe shortens the wait: with 0.5 s from the cadence and a keyframe due in 0.2 s
    // the result is 0.2 s. The floor of 0.01 s keeps an overdue keyframe from giving a zero or
    // negative wait.
    return std::min(next, std::max(keyframeIn, 0.01));
}

}  // namespace kestrune
