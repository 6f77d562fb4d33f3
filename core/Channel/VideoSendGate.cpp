/*
 * Decides for each encoded video frame whether it may be written, and tells the encoder how the
 * link is doing. admit and completed bracket a write and keep the in-flight counts;
 * acknowledgements and expiries feed the delay trend. A refusal sets awaitingKeyframe_, which
 * lasts until a keyframe is admitted.
 */
#include "core/Channel/VideoSendGate.h"

namespace kestrune {

VideoSendGate::VideoSendGate(std::int64_t maxInFlightFrames, double minRecoveryInterval, Clock clock)
    : maxInFlightFrames_(maxInFlightFrames < 1 ? 1 : maxInFlightFrames),
      minRecoveryInterval_(minRecoveryInterval),
      clock_(clock ? std::move(clock) : Clock(monotonicSeconds)) {}

void VideoSendGate::expireStale(double now) {
    if (!ackWindow_ || ackWindow_->unacked() == 0) return;
    if (ackWindow_->expire(now) > 0) {
        expiredSinceSample_ = true;
        // One slow sample per batch, however many frames expired together.
        delayTrend_.add(ackWindow_->staleAfter() * 1000.0);
    }
}

bool VideoSendGate::admit(bool isKeyframe, std::int64_t bytes, std::optional<std::uint64_t> ts) {
    std::lock_guard guard(lock_);
    const double now = clock_();
    expireStale(now);
    if (isKeyframe) {
        awaitingKeyframe_ = false;
    } else if (awaitingKeyframe_ || inFlightFrames_ >= maxInFlightFrames_ || (ackWindow_ && ackWindow_->isFull())) {
        awaitingKeyframe_ = true;
        ++dropped_;
        return false;
    }
    ++inFlightFrames_;
    inFlightBytes_ += bytes;
    if (ackWindow_ && ts) ackWindow_->sent(*ts, now);
    return true;
}

void VideoSendGate::completed(std::int64_t bytes) {
    std::lock_guard guard(lock_);
    inFlightFrames_ = inFlightFrames_ > 0 ? inFlightFrames_ - 1 : 0;
    inFlightBytes_ = inFlightBytes_ > bytes ? inFlightBytes_ - bytes : 0;
}

void VideoSendGate::enableAckWindow(std::int64_t limit, double staleAfter) {
    std::lock_guard guard(lock_);
    // Replaces any earlier window together with its expired total.
    ackWindow_.emplace(limit, staleAfter);
    delayTrend_.reset();
}

void VideoSendGate::resetAckWindow() {
    std::lock_guard guard(lock_);
    // Later acknowledgements of the forgotten frames find no entry and add no sample.
    if (ackWindow_) ackWindow_->reset();
    delayTrend_.reset();
}

void VideoSendGate::acknowledge(std::uint64_t ts, std::optional<double> holdMs) {
    std::lock_guard guard(lock_);
    if (!ackWindow_) return;
    const double now = clock_();
    if (auto sample = ackWindow_->ack(ts, holdMs, now)) {
        lastAckSample_ = sample;
        delayTrend_.add(sample->netMs);
    }
}

VideoSendGate::Snapshot VideoSendGate::snapshot() const {
    std::lock_guard guard(lock_);
    return Snapshot{inFlightFrames_, inFlightBytes_, dropped_, awaitingKeyframe_,
                    ackWindow_ ? ackWindow_->unacked() : 0};
}

bool VideoSendGate::ackWindowEnabled() const {
    std::lock_guard guard(lock_);
    return ackWindow_.has_value();
}

std::optional<VideoAckWindow::Sample> VideoSendGate::lastAck() const {
    std::lock_guard guard(lock_);
    return lastAckSample_;
}

std::int64_t VideoSendGate::expiredFrames() const {
    std::lock_guard guard(lock_);
    return ackWindow_ ? ackWindow_->expired() : 0;
}

AckDelayTrend VideoSendGate::delayTrend() const {
    std::lock_guard guard(lock_);
    return delayTrend_;
}

bool VideoSendGate::isBusy() {
    std::lock_guard guard(lock_);
    // Without a window a single unfinished write means busy; with one, the link is busy only at a
    // limit.
    if (!ackWindow_) return inFlightFrames_ > 0;
    expireStale(clock_());
    return ackWindow_->isFull() || inFlightFrames_ >= maxInFlightFrames_;
}

bool VideoSendGate::takePressureSample() {
    std::lock_guard guard(lock_);
    const bool newDrops = dropped_ != droppedAtLastSample_;
    droppedAtLastSample_ = dropped_;
    if (!ackWindow_) return newDrops || inFlightFrames_ > 0;
    expireStale(clock_());
    const bool expired = expiredSinceSample_;
    // Cleared after expireStale, so frames expiring in this very call count now and not again next
    // time.
    expiredSinceSample_ = false;
    return newDrops || expired || delayTrend_.isCongested();
}

bool VideoSendGate::takeKeyframeRequest() {
    std::lock_guard guard(lock_);
    expireStale(clock_());
    // Waits until all writes have drained, so the keyframe does not queue behind old frames.
    if (!awaitingKeyframe_ || inFlightFrames_ > 0 || (ackWindow_ && ackWindow_->isFull())) return false;
    const double now = clock_();
    // awaitingKeyframe_ stays set, so the request repeats if no keyframe comes: granted at 10.0,
    // refused at 10.6, granted again from 11.0.
    if (lastRecoveryAt_ && now - *lastRecoveryAt_ < minRecoveryInterval_) return false;
    lastRecoveryAt_ = now;
    return true;
}

}  // namespace kestrune
