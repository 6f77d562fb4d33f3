#include "core/Media/Video/ScreenStreamer.h"

#include "core/Media/Video/FrameChangeDetector.h"
#include "core/Channel/VideoLinkFeedback.h"
#include "core/Channel/VideoPipelineStats.h"
#include "platform/Runtime/PlatformError.h"
#include "platform/Runtime/SharedLogHook.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>

namespace kestrune {

namespace {

SharedLogHook logHook;

int clampToInt(int64_t value, int low, int high) {
    return static_cast<int>(std::clamp<int64_t>(value, low, high));
}

std::string sizeText(int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

bool picturesDiffer(const PixelBuffer& a, const PixelBuffer& b) {
    if (a.width() != b.width() || a.height() != b.height()) return true;
    return FrameChangeDetector::differs({a.data(), a.stride()}, {b.data(), b.stride()}, a.width(), a.height(), 4);
}

}  // namespace

std::optional<std::string> ScreenStreamer::invalidReason(const Config& c,
                                                         std::optional<std::pair<int64_t, int64_t>> display) {
    if (c.w < minSide || c.w > maxSide || c.h < minSide || c.h > maxSide)
        return "video size " + sizeText(c.w, c.h) + " out of range (" + std::to_string(minSide) + ".." +
               std::to_string(maxSide) + ")";
    if (c.w % 2 != 0 || c.h % 2 != 0) return "video size " + sizeText(c.w, c.h) + " must be even";
    if (display && (c.w > display->first || c.h > display->second))
        return "video size " + sizeText(c.w, c.h) + " exceeds the display's " +
               sizeText(display->first, display->second);
    if (c.fps < minFps || c.fps > maxFps)
        return "fps " + std::to_string(c.fps) + " out of range (" + std::to_string(minFps) + ".." +
               std::to_string(maxFps) + ")";
    if (c.bitrateKbps < minKbps || c.bitrateKbps > maxKbps)
        return "bitrate " + std::to_string(c.bitrateKbps) + " kbps out of range (" + std::to_string(minKbps) +
               ".." + std::to_string(maxKbps) + ")";
    return std::nullopt;
}

std::shared_ptr<ScreenStreamer> ScreenStreamer::create(Parts parts) {
    return std::shared_ptr<ScreenStreamer>(new ScreenStreamer(std::move(parts)));
}

ScreenStreamer::ScreenStreamer(Parts parts)
    : parts_(std::move(parts)), queue_(std::make_unique<SerialQueue>("com.kestrune.screenstream")) {
    if (!parts_.clock) parts_.clock = monotonicSeconds;
}

ScreenStreamer::~ScreenStreamer() {
    // No task can reach the streamer any more (they hold it weakly), so the fields are ours here.
    stopped_ = true;
    teardown();
    SerialQueue::release(pollQueue_);
    SerialQueue::release(queue_);
}

void ScreenStreamer::setLog(LogHook hook) { logHook.set(std::move(hook)); }

void ScreenStreamer::log(std::string_view line) { logHook(line); }

std::shared_ptr<Cancellable> ScreenStreamer::after(double seconds, std::function<void(ScreenStreamer&)> task) {
    std::weak_ptr<ScreenStreamer> weak = weak_from_this();
    if (!parts_.timers.after) {
        return queue_->after(seconds, [weak, task = std::move(task)] {
            if (auto self = weak.lock()) task(*self);
        });
    }
    return parts_.timers.after(seconds, [weak, task = std::move(task)] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->post([weak, task] {
            if (auto me = weak.lock()) task(*me);
        });
    });
}

std::shared_ptr<Cancellable> ScreenStreamer::every(double interval, std::function<void(ScreenStreamer&)> task) {
    std::weak_ptr<ScreenStreamer> weak = weak_from_this();
    if (!parts_.timers.every) {
        return queue_->every(interval, [weak, task = std::move(task)] {
            if (auto self = weak.lock()) task(*self);
        });
    }
    return parts_.timers.every(interval, [weak, task = std::move(task)] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->post([weak, task] {
            if (auto me = weak.lock()) task(*me);
        });
    });
}

const DisplayDescription* ScreenStreamer::pickDisplay(const std::vector<DisplayDescription>& displays,
                                                      int64_t requested) {
    std::vector<int64_t> ids;
    std::optional<int64_t> primary;
    ids.reserve(displays.size());
    for (const auto& d : displays) {
        ids.push_back(d.id);
        if (d.primary && !primary) primary = d.id;
    }
    const auto result = DisplaySelection::resolve(requested, ids, primary);
    if (!result) return nullptr;
    if (result->isFallback)
        log("requested display " + std::to_string(requested) + " not found — using " +
            std::to_string(result->displayId));
    return findDisplay(displays, result->displayId);
}

// Start ---------------------------------------------------------------------------------------------

void ScreenStreamer::start(const Config& config, StartCompletion completion) {
    std::weak_ptr<ScreenStreamer> weak = weak_from_this();
    queue_->post([weak, config, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) {
            if (completion) completion(std::make_exception_ptr(StartCancelled()));
            return;
        }
        self->attemptStart(config, 0, completion);
    });
}

void ScreenStreamer::attemptStart(const Config& config, int attempt, const StartCompletion& completion) {
    auto finish = [&](std::exception_ptr error) {
        if (completion) completion(error);
    };
    if (stopped_) return finish(std::make_exception_ptr(StartCancelled()));
    std::vector<DisplayDescription> displays;
    if (parts_.displays) displays = parts_.displays->displays();
    if (displays.empty() && attempt < 3) {
        log("SCShareableContent returned no displays (attempt " + std::to_string(attempt + 1) +
            ") — retrying in 0.5s");
        retry_ = after(0.5, [config, attempt, completion](ScreenStreamer& self) {
            self.attemptStart(config, attempt + 1, completion);
        });
        return;
    }
    continueStart(config, displays, completion);
}

void ScreenStreamer::continueStart(const Config& config, const std::vector<DisplayDescription>& displays,
                                   const StartCompletion& completion) {
    auto finish = [&](std::exception_ptr error) {
        if (completion) completion(error);
    };
    const DisplayDescription* chosen = pickDisplay(displays, config.displayId);
    const bool accessible = parts_.images && parts_.images->captureAccessible();
    if (!chosen && !accessible)
        return finish(std::make_exception_ptr(
            PlatformError(errorDomain, errorNoDisplays, "no captureable displays or windows found")));
    if (!accessible && onPermissionMissing) onPermissionMissing();

    HevcEncoderSettings settings;
    settings.width = clampToInt(config.w, 0, std::numeric_limits<int>::max());
    settings.height = clampToInt(config.h, 0, std::numeric_limits<int>::max());
    settings.fps = clampToInt(config.fps, 1, std::numeric_limits<int>::max() / 2);
    settings.bitrateKbps = clampToInt(config.bitrateKbps, 1, std::numeric_limits<int>::max());
    std::unique_ptr<HevcEncoder> encoder;
    try {
        if (!parts_.makeEncoder) throw HevcEncoderError(-1, "no encoder available");
        encoder = parts_.makeEncoder(settings);
        if (!encoder) throw HevcEncoderError(-1, "no encoder available");
    } catch (const HevcEncoderError& error) {
        log(std::string("encoder: ") + error.what());
        return finish(std::make_exception_ptr(PlatformError(
            errorDomain, errorEncoder, "VTCompressionSessionCreate failed: " + std::to_string(error.status()))));
    } catch (const std::exception& error) {
        log(std::string("encoder: ") + error.what());
        return finish(std::make_exception_ptr(
            PlatformError(errorDomain, errorEncoder, "VTCompressionSessionCreate failed: -1")));
    }

    // A stop that came while the start was under way wins: nothing is installed.
    if (stopped_) return finish(std::make_exception_ptr(StartCancelled()));
    encoder_ = std::move(encoder);
    sckFrames_ = 0;
    const int64_t gen = ++generation_;
    pollFrames_ = 0;
    resetPacing(config);
    pollDisplay_ = chosen ? std::optional<int64_t>(chosen->id) : std::nullopt;

    if (!chosen) {
        log("SCK reports no displays — polling legacy CGDisplayCreateImage");
        CaptureOperation capture;
        for (int64_t id : DisplaySelection::legacyCandidates(config.displayId, 1)) {
            if (!parts_.images->capture(id)) continue;
            if (id != config.displayId)
                log("requested display " + std::to_string(config.displayId) + " unavailable on legacy path — using " +
                    std::to_string(id));
            log("legacy CGDisplayCreateImage alive on display " + std::to_string(id));
            capture = [images = parts_.images, id] { return images->capture(id); };
            break;
        }
        if (!capture)
            return finish(std::make_exception_ptr(
                PlatformError(errorDomain, errorLegacyUnavailable, "no displays and legacy CG capture unavailable")));
        beginFallbackCapture(config, gen, std::move(capture));
        checks_.push_back(after(5.0, [gen](ScreenStreamer& self) { self.checkAnyFrames(gen); }));
        return finish(nullptr);
    }

    std::unique_ptr<ScreenCaptureStream> stream;
    if (parts_.makeCaptureStream) stream = parts_.makeCaptureStream();
    if (!stream) return finish(std::make_exception_ptr(ScreenCaptureError("no capture stream available")));
    std::weak_ptr<ScreenStreamer> weak = weak_from_this();
    // Samples wait in a one-place slot: when encoding falls behind, a newer picture replaces the one
    // not yet taken, so the queue never works through stale pictures.
    auto slot = std::make_shared<SampleSlot>();
    stream->onSample = [weak, gen, slot](const ScreenSample& sample) {
        bool post = false;
        {
            std::lock_guard lock(slot->mutex);
            if (slot->latest) {
                ++slot->superseded;
                if (sample.status == ScreenSampleStatus::complete ||
                    slot->latest->status != ScreenSampleStatus::complete)
                    slot->latest = sample;
            } else {
                slot->latest = sample;
            }
            post = !std::exchange(slot->drainPosted, true);
        }
        if (!post) return;
        auto self = weak.lock();
        if (!self) return;
        self->queue_->post([weak, gen, slot] {
            std::optional<ScreenSample> latest;
            int64_t superseded = 0;
            {
                std::lock_guard lock(slot->mutex);
                latest = std::move(slot->latest);
                slot->latest.reset();
                superseded = std::exchange(slot->superseded, 0);
                slot->drainPosted = false;
            }
            auto me = weak.lock();
            if (!me || !latest) return;
            if (gen == me->generation_ && me->stream_) me->sckFrames_ += superseded;
            me->handleSample(*latest, gen);
        });
    };
    stream->onStopped = [weak](std::string_view reason) {
        if (auto self = weak.lock()) self->handleStreamStopped(reason);
    };
    try {
        ScreenCaptureSettings captureSettings;
        captureSettings.displayId = chosen->id;
        captureSettings.fps = settings.fps;
        stream->start(captureSettings);
    } catch (...) {
        return finish(std::current_exception());
    }
    stream_ = std::move(stream);
    startSCKTicker(gen, 0.05);
    checks_.push_back(after(1.5, [gen](ScreenStreamer& self) { self.checkStreamAlive(gen); }));
    checks_.push_back(after(5.0, [gen](ScreenStreamer& self) { self.checkAnyFrames(gen); }));
    pollConfig_.reset();
    startConfig_ = config;
    finish(nullptr);
}

void ScreenStreamer::checkStreamAlive(int64_t gen) {
    if (generation_ != gen || !stream_ || sckFrames_ != 0 || !startConfig_) return;
    log("0 SCK frames in 1.5s — display stream dead; switching to screenshot-poll fallback");
    CaptureOperation capture;
    if (parts_.images && pollDisplay_) {
        capture = [images = parts_.images, id = *pollDisplay_] { return images->capture(id); };
    } else {
        capture = [] { return PixelBufferRef(); };
    }
    beginFallbackCapture(*startConfig_, gen, std::move(capture));
}

void ScreenStreamer::checkAnyFrames(int64_t gen) {
    if (generation_ != gen || (!stream_ && !fallbackTask_) || sckFrames_ != 0 || pollFrames_ != 0) return;
    log("no frames 5s after start on any capture path — Screen Recording grant missing for KestruneCompanion");
    if (onPermissionMissing) onPermissionMissing();
}

void ScreenStreamer::handleStreamStopped(std::string_view reason) {
    const std::string text(reason);
    log("SCK stream stopped: " + text);
    if (onError) onError("capture stopped: " + text);
}

void ScreenStreamer::handleSample(const ScreenSample& sample, int64_t gen) {
    if (gen != generation_ || !stream_ || stopped_) return;
    ++sckFrames_;
    const int status = sample.status == ScreenSampleStatus::complete ? 0 : 1;
    const double arrival = parts_.clock();
    double pts = sample.presentationTime;
    const bool hasPixel = sample.pixels != nullptr;
    if (sckFrames_ < 4 || sckFrames_ % 300 == 0) {
        char lag[32];
        std::snprintf(lag, sizeof lag, "%.1f", (arrival - pts) * 1000.0);
        log("SCK frame #" + std::to_string(sckFrames_) + ": status=" + std::to_string(status) +
            " hasPixel=" + (hasPixel ? "true" : "false") + " ptsLag=" + lag + "ms");
    }
    if (status != 0 || !hasPixel) return;
    const double lag = arrival - pts;
    if (!(lag >= 0 && lag <= 2.0)) pts = arrival;
    lastSCKPixel_ = sample.pixels;
    lastSCKPts_ = pts;
    lastSCKArrival_ = arrival;
    const bool allowBusySkip = link_ && link_->pacesEveryCapture();
    const auto decision = pacedEncode(sample.pixels, pts, true, allowBusySkip);
    sckPendingChange_ = decision == EncodeScheduler::Decision::skipBusy();
}

// Idle re-encode ticker -----------------------------------------------------------------------------

void ScreenStreamer::startSCKTicker(int64_t gen, double period) {
    stopSCKTicker();
    if (gen != generation_) return;
    sckTicker_ = every(period, [](ScreenStreamer& self) { self.sckTick(); });
}

void ScreenStreamer::sckTick() {
    if (!stream_ || !lastSCKPixel_ || !lastSCKPts_) return;
    const bool pending = sckPendingChange_;
    const double now = parts_.clock();
    if (!pending && now - lastSCKIdleTick_ < 0.25) return;
    lastSCKIdleTick_ = now;
    const double pts = *lastSCKPts_ + (now - lastSCKArrival_);
    const auto decision = pacedEncode(lastSCKPixel_, pts, pending, pending);
    if (decision.isEncode()) sckPendingChange_ = false;
}

void ScreenStreamer::stopSCKTicker() {
    if (sckTicker_) sckTicker_->cancel();
    sckTicker_.reset();
    lastSCKPixel_.reset();
    lastSCKPts_.reset();
    sckPendingChange_ = false;
}

// Pacing and encoding ---------------------------------------------------------------------------------

EncodeScheduler::Decision ScreenStreamer::pacedEncode(const PixelBufferRef& pixel, double pts, bool changed,
                                                      bool allowBusySkip) {
    const double now = parts_.clock();
    applyLinkFeedback(now);
    const bool busy = allowBusySkip && link_ && link_->isBusy();
    const auto decision = scheduler_.decide(now, changed, busy);
    stats_.record(decision, now);
    if (decision == EncodeScheduler::Decision::skipBusy() && pipelineStats_) pipelineStats_->recordSkipBusy();
    if (auto line = stats_.flush(now, 10))
        log(*line + " bitrate=" + std::to_string(bitrate_.currentKbps()) + "kbps");
    if (decision.isSkip() || !encoder_ || !pixel) return decision;

    double used = pts;
    if (lastEncodedPts_ && !(pts > *lastEncodedPts_)) used = *lastEncodedPts_ + 0.001;
    lastEncodedPts_ = used;

    BgraPicture picture{pixel->data(), pixel->stride(), pixel->width(), pixel->height()};
    std::optional<HevcAccessUnit> unit;
    try {
        unit = encoder_->encode(picture, used, decision.isKeyframe());
        if (!unit) log("VTCompressionSessionEncodeFrame failed: no output");
    } catch (const std::exception& error) {
        log(std::string("VTCompressionSessionEncodeFrame failed: ") + error.what());
    }
    if (!unit) {
        if (decision.isKeyframe()) scheduler_.keyRequested = true;
        return decision;
    }
    deliver(*unit);
    return decision;
}

bool ScreenStreamer::setEncoderBitrate(int64_t kbps) {
    if (!encoder_) return false;
    const int rate = clampToInt(kbps, 1, std::numeric_limits<int>::max());
    // Success only when the encoder really runs at the new rate.
    return encoder_->setBitrate(rate) && encoder_->bitrateKbps() == rate;
}

void ScreenStreamer::deliver(const HevcAccessUnit& unit) {
    const std::size_t size = unit.bytes.size();
    if (size > parts_.maxAccessUnitBytes) {
        // A frame this large cannot cross the link: drop it, ask for a keyframe and bring the rate down
        // so that the next pictures fit.
        scheduler_.keyRequested = true;
        const double share = 0.5 * static_cast<double>(parts_.maxAccessUnitBytes) / static_cast<double>(size);
        const int64_t target =
            std::max<int64_t>(minKbps, static_cast<int64_t>(static_cast<double>(bitrate_.currentKbps()) * share));
        const bool lowered = target < bitrate_.currentKbps();
        if (lowered) bitrate_ = BitrateController(target, bitrate_.tuning);
        bool ok = false;
        if (lowered) ok = setEncoderBitrate(target);
        if (ok && pipelineStats_) pipelineStats_->setKbps(target);
        log("access unit of " + std::to_string(size) + "B exceeds the frame limit — dropped; bitrate " +
            std::to_string(bitrate_.currentKbps()) + " kbps" + (lowered && !ok ? ", set failed" : ""));
        return;
    }
    if (unit.keyframe) log("encoded IDR " + std::to_string(size) + "B");
    if (onFrame) onFrame(unit.bytes, unit.keyframe, unit.ptsMs);
}

void ScreenStreamer::applyLinkFeedback(double now) {
    if (!link_) return;
    if (link_->takeKeyframeRequest()) {
        log("send backlog drained after drops — forcing recovery IDR");
        scheduler_.keyRequested = true;
    }
    const bool pressure = link_->takePressureSample();
    const auto next = bitrate_.update(now, pressure);
    if (!next || !encoder_) return;
    const bool ok = setEncoderBitrate(*next);
    if (ok && pipelineStats_) pipelineStats_->setKbps(*next);
    char pressureText[32];
    std::snprintf(pressureText, sizeof pressureText, "%.2f", bitrate_.pressure());
    log("adaptive bitrate → " + std::to_string(*next) + " kbps (pressure=" + pressureText +
        (ok ? "" : ", set failed") + ")");
}

void ScreenStreamer::resetPacing(const Config& config) {
    scheduler_ = EncodeScheduler(2.0);
    bitrate_ = BitrateController(config.bitrateKbps, BitrateController::Tuning());
    if (pipelineStats_) pipelineStats_->setKbps(bitrate_.currentKbps());
    pollCadence_ = PollCadence(clampToInt(config.fps, 1, 1000), PollCadence::defaultTiers());
    stats_ = PacingStats();
    lastEncodedPoll_.reset();
    lastEncodedPts_.reset();
}

// Screenshot polling --------------------------------------------------------------------------------

void ScreenStreamer::beginFallbackCapture(const Config& config, int64_t gen, CaptureOperation capture) {
    (void)gen;
    pollFrames_ = 0;
    pollConfig_ = config;
    lastEncodedPoll_.reset();
    const int fps = clampToInt(config.fps, 1, 1000);
    pollCadence_ = PollCadence(fps, PollCadence::defaultTiers());
    const double interval = 1.0 / fps;
    auto taken = std::move(stream_);
    stopSCKTicker();
    if (fallbackTask_) fallbackTask_->store(true);
    auto token = std::make_shared<std::atomic<bool>>(false);
    fallbackTask_ = token;
    if (!pollQueue_) pollQueue_ = std::make_unique<SerialQueue>("com.kestrune.screenstream.poll");
    std::weak_ptr<ScreenStreamer> weak = weak_from_this();
    pollQueue_->post([weak, token, capture = std::move(capture), interval, clock = parts_.clock] {
        pollOnce(weak, token, capture, interval, clock);
    });
    if (taken) taken->stop();
}

void ScreenStreamer::pollOnce(const std::weak_ptr<ScreenStreamer>& weak,
                              const std::shared_ptr<std::atomic<bool>>& token, const CaptureOperation& capture,
                              double interval, const Clock& clock) {
    if (token->load()) return;
    const double requestedAt = clock();
    PixelBufferRef image = capture();
    auto self = weak.lock();
    if (!self || token->load()) return;
    self->queue_->post([weak, token, capture, interval, clock, image = std::move(image), requestedAt] {
        auto me = weak.lock();
        if (!me || token->load()) return;
        const double delay = image ? me->encodePolled(image, requestedAt) : interval;
        const double remaining = delay - (clock() - requestedAt);
        auto next = [weak, token, capture, interval, clock](ScreenStreamer& streamer) {
            if (token->load() || !streamer.pollQueue_) return;
            streamer.pollQueue_->post(
                [weak, token, capture, interval, clock] { pollOnce(weak, token, capture, interval, clock); });
        };
        if (remaining > 0.002) {
            me->pollTimer_ = me->after(remaining, next);
        } else {
            next(*me);
        }
    });
}

double ScreenStreamer::encodePolled(const PixelBufferRef& image, double requestedAt) {
    const double now = parts_.clock();
    if (!encoder_ || !pollConfig_ || !image) return pollCadence_.next(now, false);
    const bool changed = !lastEncodedPoll_ || picturesDiffer(*image, *lastEncodedPoll_);
    ++pollFrames_;
    if (pollFrames_ == 1 || pollFrames_ % 300 == 0)
        log("poll frame #" + std::to_string(pollFrames_) + ": " + sizeText(image->width(), image->height()) + " → " +
            sizeText(pollConfig_->w, pollConfig_->h));
    const auto decision = pacedEncode(image, requestedAt, changed, true);
    if (decision.isEncode()) lastEncodedPoll_ = image;
    const double next = pollCadence_.next(now, changed);
    const double keyframeIn = scheduler_.secondsUntilKeyframe(now);
    return std::min(next, std::max(keyframeIn, 0.01));
}

// Stop and the rest ---------------------------------------------------------------------------------

void ScreenStreamer::stop() {
    stopped_ = true;
    queue_->post([self = shared_from_this()] { self->teardown(); });
}

void ScreenStreamer::teardown() {
    ++generation_;
    if (fallbackTask_) {
        fallbackTask_->store(true);
        fallbackTask_.reset();
    }
    if (pollTimer_) pollTimer_->cancel();
    pollTimer_.reset();
    encoder_.reset();
    lastEncodedPoll_.reset();
    stopSCKTicker();
    for (auto& check : checks_) check->cancel();
    checks_.clear();
    auto taken = std::move(stream_);
    if (taken) taken->stop();
}

void ScreenStreamer::requestKeyframe() {
    std::weak_ptr<ScreenStreamer> weak = weak_from_this();
    queue_->post([weak] {
        if (auto self = weak.lock()) self->scheduler_.requestKeyframe();
    });
}

void ScreenStreamer::attach(std::shared_ptr<VideoLinkFeedback> link, std::shared_ptr<VideoPipelineStats> stats) {
    std::weak_ptr<ScreenStreamer> weak = weak_from_this();
    queue_->post([weak, link = std::move(link), stats = std::move(stats)] {
        auto self = weak.lock();
        if (!self) return;
        self->link_ = link;
        self->pipelineStats_ = stats;
        if (self->pipelineStats_) self->pipelineStats_->setKbps(self->bitrate_.currentKbps());
    });
}

ScreenStreamer::Probe ScreenStreamer::probe() {
    Probe probe;
    queue_->sync([&] {
        probe.generation = generation_;
        probe.sckFrames = sckFrames_;
        probe.pollFrames = pollFrames_;
        probe.capturing = stream_ != nullptr;
        probe.polling = fallbackTask_ != nullptr;
        probe.tickerRunning = sckTicker_ != nullptr;
        probe.hasEncoder = encoder_ != nullptr;
        probe.currentKbps = bitrate_.currentKbps();
        probe.stats = stats_;
    });
    return probe;
}

}  // namespace kestrune
