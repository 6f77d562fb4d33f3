/*
 * Keeps the last picture with its times and offers it again from tick() when a change is pending,
 * a prompt offer was asked for or the re-offer interval has passed.
 */
#include "core/Media/Video/IdleTicker.h"

#include <utility>

namespace kestrune {

void IdleTicker::run(std::shared_ptr<Cancellable> timer) {
    // This also forgets the remembered picture, so tick() offers nothing until remember() is
    // called again.
    stop();
    timer_ = std::move(timer);
}

void IdleTicker::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
    pixel_.reset();
    pts_.reset();
    pendingChange_ = false;
    prompt_ = false;
}

void IdleTicker::remember(PixelBufferRef pixel, double pts, double arrival) {
    pixel_ = std::move(pixel);
    pts_ = pts;
    arrival_ = arrival;
}

void IdleTicker::settle(const EncodeScheduler::Decision& decision, bool promptly) {
    pendingChange_ = decision == EncodeScheduler::Decision::skipBusy();
    prompt_ = promptly;
}

std::optional<IdleTicker::Offer> IdleTicker::tick(double now) {
    if (!pixel_ || !pts_) return std::nullopt;
    if (!pendingChange_ && !prompt_ && now - lastIdleTick_ < reofferInterval) return std::nullopt;
    lastIdleTick_ = now;
    // A picture with time 10.0 that arrived at 5.0 is offered at 5.3 with time 10.3.
    return Offer{pixel_, *pts_ + (now - arrival_), pendingChange_};
}

}  // namespace kestrune
