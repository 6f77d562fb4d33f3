#pragma once

#include "core/Media/Video/EncodeScheduler.h"
#include "platform/Runtime/SerialQueue.h"
#include "platform/Video/PixelBuffer.h"

#include <memory>
#include <optional>

namespace kestrune {

// Re-offers the capture stream's last picture while the screen stands still, so keyframes keep their
// schedule and a picture skipped for a busy link goes out once the link drains. The owner runs a timer
// every `period` seconds and encodes what tick() offers. Plain state of the streamer's queue.
class IdleTicker {
public:
    static constexpr double period = 0.05;
    // An unchanged picture is re-offered at most this often (a keyframe is due at most this late).
    static constexpr double reofferInterval = 0.25;

    struct Offer {
        PixelBufferRef pixel;
        double pts = 0;
        bool changed = false;  // a picture not yet sent: encode it unless the link is busy
    };

    // Takes the timer that calls tick(); a running timer is cancelled first.
    void run(std::shared_ptr<Cancellable> timer);
    bool running() const { return timer_ != nullptr; }
    // Cancels the timer and forgets the picture.
    void stop();

    // The newest capture picture, its presentation time and when it arrived.
    void remember(PixelBufferRef pixel, double pts, double arrival);
    // What the scheduler decided for the picture: a busy skip leaves it pending. `promptly` re-offers the
    // picture at the next tick even unchanged (the encoder still holds a change to push out).
    void settle(const EncodeScheduler::Decision& decision, bool promptly = false);

    // The picture to encode at this tick, if any; its time moves on with the clock.
    std::optional<Offer> tick(double now);

private:
    std::shared_ptr<Cancellable> timer_;
    PixelBufferRef pixel_;
    std::optional<double> pts_;
    double arrival_ = 0;
    bool pendingChange_ = false;
    bool prompt_ = false;
    double lastIdleTick_ = 0;
};

}  // namespace kestrune
