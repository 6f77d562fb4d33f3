#pragma once

#include "platform/Video/ScreenCaptureStream.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace kestrune {

// The newest sample of a capture stream not yet taken by the streamer's queue. The capture thread
// offers samples; when the queue falls behind, a newer sample replaces the one waiting, so the queue
// never works through stale pictures. A waiting picture is never replaced by an idle sample. Every
// replaced sample is counted. Thread-safe.
class SampleSlot {
public:
    struct Taken {
        std::optional<ScreenSample> sample;
        int64_t superseded = 0;  // samples replaced since the last take
    };

    // Keeps the sample; true when the caller must post a take to the queue (none is pending yet).
    bool offer(const ScreenSample& sample);
    // Empties the slot; the next offer asks for a take again.
    Taken take();

private:
    std::mutex mutex_;
    std::optional<ScreenSample> latest_;
    int64_t superseded_ = 0;
    bool takePosted_ = false;
};

}  // namespace kestrune
