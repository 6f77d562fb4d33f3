#pragma once

#include "core/Media/Video/BitrateController.h"
#include "core/Media/Video/EncodeScheduler.h"
#include "core/Media/Video/PacingStats.h"
#include "platform/Runtime/HostClock.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Video/HevcEncoder.h"
#include "platform/Video/PixelBuffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace kestrune {

class VideoLinkFeedback;
class VideoPipelineStats;

// Paces pictures into the encoder and hands the access units on: the scheduler decides between
// keyframe, delta frame and skip; the link's pressure drives the bitrate; an access unit too large for
// the link is dropped and the rate brought down. Plain state of the streamer's queue.
class PacedEncoder {
public:
    // An encoded access unit to send; its bytes are valid during the call.
    using Sink = std::function<void(const HevcAccessUnit&)>;

    struct Limits {
        std::size_t maxAccessUnitBytes = 4194294;  // larger access units are never sent
        int64_t minKbps = 100;                      // the least rate an oversized unit brings us down to
    };

    PacedEncoder(Clock clock, LogHook log, Limits limits, Sink sink);

    // Where the encoder's notices go (how it runs changed); without one they go to the log.
    void setNoticeHandler(std::function<void(std::string_view)> handler) { notices_ = std::move(handler); }

    // A fresh schedule (first picture a keyframe), rate and statistics for a start at bitrateKbps.
    void reset(int64_t bitrateKbps);
    void install(std::unique_ptr<HevcEncoder> encoder) {
        encoder_ = std::move(encoder);
        pushesOwed_ = 0;
    }
    void removeEncoder() {
        encoder_.reset();
        pushesOwed_ = 0;
    }
    bool hasEncoder() const { return encoder_ != nullptr; }
    // The encoder still holds a changed picture: offer the next picture soon, changed or not.
    bool holdsChange() const { return pushesOwed_ > 0; }
    // The channel's send gate and statistics (either may be null). Both are held weakly: they belong to the
    // channel, and the encoder never keeps a channel alive.
    void attach(const std::shared_ptr<VideoLinkFeedback>& link, const std::shared_ptr<VideoPipelineStats>& stats);
    // Lets go of the channel's pieces.
    void detach();

    // Offers one picture; encodes and sends it unless the scheduler skips it. `allowBusySkip` lets a
    // busy link skip a delta frame. Presentation times only move forward. While the encoder holds a
    // changed picture in flight, an unchanged one is encoded all the same, to push it out.
    EncodeScheduler::Decision encode(const PixelBufferRef& pixel, double pts, bool changed, bool allowBusySkip);

    void requestKeyframe() { scheduler_.requestKeyframe(); }
    double secondsUntilKeyframe(double now) const { return scheduler_.secondsUntilKeyframe(now); }
    // The link wants every capture paced against its send gate.
    bool linkPacesEveryCapture() const;
    int64_t currentKbps() const { return bitrate_.currentKbps(); }
    const PacingStats& stats() const { return stats_; }

private:
    void applyLinkFeedback(VideoLinkFeedback* link, double now);
    bool setEncoderBitrate(int64_t kbps);
    void deliver(const HevcAccessUnit& unit);

    Clock clock_;
    LogHook log_;
    Limits limits_;
    Sink sink_;
    std::function<void(std::string_view)> notices_;
    std::unique_ptr<HevcEncoder> encoder_;
    EncodeScheduler scheduler_{2.0};
    BitrateController bitrate_{8000};
    PacingStats stats_;
    std::weak_ptr<VideoLinkFeedback> link_;
    std::weak_ptr<VideoPipelineStats> pipelineStats_;
    std::optional<double> lastEncodedPts_;
    // Encodes still needed to bring the last changed picture out of an encoder that hands pictures out late.
    int pushesOwed_ = 0;
};

}  // namespace kestrune
