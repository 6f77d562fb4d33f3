/*
 * Takes each offered picture through link feedback, the scheduler, the encoder and the size check
 * before it reaches the sink. Feedback may change the bitrate or request a keyframe, and an encode
 * without output or an oversized unit feeds back into the scheduler for the next picture. The
 * count of owed pushes links successive calls when the encoder returns pictures late. An encoder
 * must be installed for anything to be sent; the link and its statistics are optional.
 */
#include "core/Media/Video/PacedEncoder.h"

#include "core/Channel/VideoLinkFeedback.h"
#include "core/Channel/VideoPipelineStats.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>
#include <utility>

namespace kestrune {

PacedEncoder::PacedEncoder(Clock clock, LogHook log, Limits limits, Sink sink)
    : clock_(std::move(clock)), log_(std::move(log)), limits_(limits), sink_(std::move(sink)) {
    if (!clock_) clock_ = monotonicSeconds;
}

void PacedEncoder::reset(int64_t bitrateKbps) {
    scheduler_ = EncodeScheduler(2.0);
    bitrate_ = BitrateController(bitrateKbps, BitrateController::Tuning());
    if (auto stats = pipelineStats_.lock()) stats->setKbps(bitrate_.currentKbps());
    stats_ = PacingStats();
    lastEncodedPts_.reset();
    pushesOwed_ = 0;
}

void PacedEncoder::attach(const std::shared_ptr<VideoLinkFeedback>& link,
                          const std::shared_ptr<VideoPipelineStats>& stats) {
    link_ = link;
    pipelineStats_ = stats;
    // Published here as well as in reset(), so the statistics get the current rate whichever of
    // the two runs first.
    if (stats) stats->setKbps(bitrate_.currentKbps());
}

void PacedEncoder::detach() {
    link_.reset();
    pipelineStats_.reset();
}

bool PacedEncoder::linkPacesEveryCapture() const {
    auto link = link_.lock();
    return link && link->pacesEveryCapture();
}

EncodeScheduler::Decision PacedEncoder::encode(const PixelBufferRef& pixel, double pts, bool changed,
                                               bool allowBusySkip) {
    const double now = clock_();
    const auto link = link_.lock();
    // Feedback comes before the decision, so a keyframe the link asks for applies to this very
    // picture.
    applyLinkFeedback(link.get(), now);
    const bool busy = allowBusySkip && link && link->isBusy();
    // While pushes are owed, an unchanged picture is treated as changed; otherwise the scheduler
    // could skip it and leave the held picture inside the encoder. A busy link can still skip it.
    const bool push = !changed && pushesOwed_ > 0 && encoder_ && pixel;
    const auto decision = scheduler_.decide(now, changed || push, busy);
    stats_.record(decision, now);
    if (decision == EncodeScheduler::Decision::skipBusy()) {
        if (auto stats = pipelineStats_.lock()) stats->recordSkipBusy();
    }
    if (auto line = stats_.flush(now, 10))
        emitLog(log_, *line + " bitrate=" + std::to_string(bitrate_.currentKbps()) + "kbps");
    if (decision.isSkip() || !encoder_ || !pixel) return decision;

    double used = pts;
    // A repeated or older time moves 1 ms past the last one used: 5.000 after 5.000 becomes 5.001.
    if (lastEncodedPts_ && !(pts > *lastEncodedPts_)) used = *lastEncodedPts_ + 0.001;
    lastEncodedPts_ = used;

    BgraPicture picture{pixel->data(), pixel->stride(), pixel->width(), pixel->height(), pixel->changedRows()};
    std::optional<HevcAccessUnit> unit;
    try {
        unit = encoder_->encode(picture, used, decision.isKeyframe());
        if (auto notice = encoder_->takeNotice()) {
            if (notices_)
                notices_(*notice);
            else
                emitLog(log_, *notice);
        }
        const int inFlight = encoder_->picturesInFlight();
        // A push can itself stay in flight, so the encoder's count alone might never reach zero.
        // With a steady two in flight, a change sets 2 and two unchanged pictures then bring it to
        // 1 and 0.
        pushesOwed_ = push ? std::min(pushesOwed_ - 1, inFlight) : inFlight;
        // An encoder with pictures in flight hands this one out from a later call.
        if (!unit && inFlight > 0) return decision;
        if (!unit) emitLog(log_, "libx265 encode failed: no output");
    } catch (const std::exception& error) {
        emitLog(log_, std::string("libx265 encode failed: ") + error.what());
    }
    if (!unit) {
        // The scheduler has already cleared the request and stamped the keyframe time, so without
        // this the retry would wait for the next interval.
        if (decision.isKeyframe()) scheduler_.keyRequested = true;
        return decision;
    }
    deliver(*unit);
    return decision;
}

bool PacedEncoder::setEncoderBitrate(int64_t kbps) {
    if (!encoder_) return false;
    // Clamped before the cast, since the controller's 64-bit rate may not fit the encoder's int.
    const int rate = static_cast<int>(std::clamp<int64_t>(kbps, 1, std::numeric_limits<int>::max()));
    // Success only when the encoder really runs at the new rate.
    return encoder_->setBitrate(rate) && encoder_->bitrateKbps() == rate;
}

void PacedEncoder::deliver(const HevcAccessUnit& unit) {
    const std::size_t size = unit.bytes.size();
    if (size > limits_.maxAccessUnitBytes) {
        // A frame this large cannot cross the link: drop it, ask for a keyframe and bring the rate down
        // so that the next pictures fit.
        scheduler_.keyRequested = true;
        // Aims at half the limit: a unit twice the limit gives a share of 0.25, so 8000 kbps
        // becomes 2000.
        const double share = 0.5 * static_cast<double>(limits_.maxAccessUnitBytes) / static_cast<double>(size);
        const int64_t target = std::max<int64_t>(
            limits_.minKbps, static_cast<int64_t>(static_cast<double>(bitrate_.currentKbps()) * share));
        const bool lowered = target < bitrate_.currentKbps();
        // The target becomes the new base, so later raises stop there until reset(), and the
        // pressure average starts again from zero.
        if (lowered) bitrate_ = BitrateController(target, bitrate_.tuning);
        bool ok = false;
        if (lowered) ok = setEncoderBitrate(target);
        if (ok) {
            if (auto stats = pipelineStats_.lock()) stats->setKbps(target);
        }
        emitLog(log_, "access unit of " + std::to_string(size) + "B exceeds the frame limit — dropped; bitrate " +
                          std::to_string(bitrate_.currentKbps()) + " kbps" + (lowered && !ok ? ", set failed" : ""));
        return;
    }
    if (unit.keyframe) emitLog(log_, "encoded IDR " + std::to_string(size) + "B");
    if (sink_) sink_(unit);
}

void PacedEncoder::applyLinkFeedback(VideoLinkFeedback* link, double now) {
    if (!link) return;
    if (link->takeKeyframeRequest()) {
        emitLog(log_, "send backlog drained after drops — forcing recovery IDR");
        scheduler_.keyRequested = true;
    }
    const bool pressure = link->takePressureSample();
    // With a link attached, each offered picture feeds one sample, even if it is then skipped, so
    // the average follows the rate of offers.
    const auto next = bitrate_.update(now, pressure);
    if (!next || !encoder_) return;
    const bool ok = setEncoderBitrate(*next);
    if (ok) {
        if (auto stats = pipelineStats_.lock()) stats->setKbps(*next);
    }
    char pressureText[32];
    std::snprintf(pressureText, sizeof pressureText, "%.2f", bitrate_.pressure());
    emitLog(log_, "adaptive bitrate → " + std::to_string(*next) + " kbps (pressure=" + pressureText +
                      (ok ? "" : ", set failed") + ")");
}

}  // namespace kestrune
