/*
 * Passes samples between threads through one mutex-guarded place, with a single take pending
 * however many offers precede it.
 */
#include "core/Media/Video/SampleSlot.h"

#include <utility>

namespace kestrune {

bool SampleSlot::offer(const ScreenSample& sample) {
    std::lock_guard lock(mutex_);
    if (latest_) {
        ++superseded_;
        // An idle sample that may not replace a picture is itself dropped, and counted.
        if (sample.status == ScreenSampleStatus::complete || latest_->status != ScreenSampleStatus::complete)
            latest_ = sample;
    } else {
        latest_ = sample;
    }
    return !std::exchange(takePosted_, true);
}

SampleSlot::Taken SampleSlot::take() {
    std::lock_guard lock(mutex_);
    Taken taken{std::move(latest_), std::exchange(superseded_, 0)};
    // A moved-from optional still holds a value.
    latest_.reset();
    takePosted_ = false;
    return taken;
}

}  // namespace kestrune
