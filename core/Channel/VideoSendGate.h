#pragma once

#include "core/Channel/AckDelayTrend.h"
#include "core/Channel/VideoAckWindow.h"
#include "core/Channel/VideoLinkFeedback.h"
#include "platform/Runtime/HostClock.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace kestrune {

// Flow control of one channel's video frames. The channel asks admit() before writing each encoded
// frame and calls completed() once the write has been processed. In in-flight mode a delta frame is
// refused while maxInFlightFrames frames are being written; in acknowledgement mode (enableAckWindow)
// it is also refused while the phone has not acknowledged `limit` frames. After a refusal every delta
// is dropped until a keyframe comes; keyframes are always admitted.
//
// Thread-safe: every operation takes the gate's lock for its whole duration and calls nothing outside
// the gate apart from the clock.
class VideoSendGate final : public VideoLinkFeedback {
public:
    struct Snapshot {
        std::int64_t inFlightFrames = 0;
        std::int64_t inFlightBytes = 0;
        std::int64_t dropped = 0;
        bool awaitingKeyframe = false;
        std::int64_t unacked = 0;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    // maxInFlightFrames below 1 becomes 1.
    VideoSendGate(std::int64_t maxInFlightFrames = 3, double minRecoveryInterval = 1.0,
                  Clock clock = monotonicSeconds);

    std::int64_t maxInFlightFrames() const { return maxInFlightFrames_; }
    double minRecoveryInterval() const { return minRecoveryInterval_; }

    // The channel's side. bytes is the framed length; ts the frame's timestamp in ms.
    bool admit(bool isKeyframe, std::int64_t bytes, std::optional<std::uint64_t> ts);
    void completed(std::int64_t bytes);

    // The session's side.
    void enableAckWindow(std::int64_t limit, double staleAfter);
    void resetAckWindow();
    void acknowledge(std::uint64_t ts, std::optional<double> holdMs);

    Snapshot snapshot() const;
    bool ackWindowEnabled() const;
    std::optional<VideoAckWindow::Sample> lastAck() const;
    // The window's total of expired frames; 0 without a window.
    std::int64_t expiredFrames() const;
    AckDelayTrend delayTrend() const;

    // VideoLinkFeedback: the streamer's side.
    bool isBusy() override;
    bool pacesEveryCapture() override { return ackWindowEnabled(); }
    bool takePressureSample() override;
    bool takeKeyframeRequest() override;

private:
    void expireStale(double now);  // under the lock

    const std::int64_t maxInFlightFrames_;
    const double minRecoveryInterval_;
    const Clock clock_;

    mutable std::mutex lock_;
    std::int64_t inFlightFrames_ = 0;
    std::int64_t inFlightBytes_ = 0;
    std::int64_t dropped_ = 0;
    std::int64_t droppedAtLastSample_ = 0;
    bool awaitingKeyframe_ = false;
    std::optional<double> lastRecoveryAt_;
    std::optional<VideoAckWindow> ackWindow_;
    AckDelayTrend delayTrend_{60.0, 0.3, 0.2};
    std::optional<VideoAckWindow::Sample> lastAckSample_;
    bool expiredSinceSample_ = false;
};

}  // namespace kestrune
