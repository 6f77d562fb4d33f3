/*
 * Runs one capture session as tasks on a serial queue. A start lists the displays, opens an
 * encoder, then runs a capture stream or, with no display listed, polls screenshots. Stream
 * samples pass through a one-place slot to handleSample and on to the paced encoder, whose
 * finished units go to onFrame. While the stream runs, a ticker can offer a picture again, and
 * delayed checks move a silent stream to polling. Samples and checks carry the generation of their
 * start, and teardown raises that number so late ones are ignored.
 */
#include "core/Media/Video/ScreenStreamer.h"

#include "core/Media/Video/DisplaySelection.h"
#include "core/Media/Video/SampleSlot.h"
#include "platform/Runtime/PlatformError.h"
#include "platform/Runtime/SharedLogHook.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace kestrune {

namespace {

SharedLogHook logHook;

// Clamps in 64 bits before narrowing, so 5000000000 with the int maximum as high becomes that
// maximum instead of wrapping.
int clampToInt(int64_t value, int low, int high) {
    return static_cast<int>(std::clamp<int64_t>(value, low, high));
}

}  // namespace

// The constructor is private, so make_shared cannot reach it. The object has to live in a
// shared_ptr because the tasks and timers rely on weak_from_this.
std::shared_ptr<ScreenStreamer> ScreenStreamer::create(Parts parts) {
    return std::shared_ptr<ScreenStreamer>(new ScreenStreamer(std::move(parts)));
}

// The poller is given the queue and the encoder by reference, so both must stay declared before it
// in the class: members are built in declaration order.
ScreenStreamer::ScreenStreamer(Parts parts)
    : parts_(std::move(parts)),
      queue_(std::make_unique<SerialQueue>("com.kestrune.screenstream")),
      encoder_(parts_.clock ? parts_.clock : monotonicSeconds, &ScreenStreamer::log,
               PacedEncoder::Limits{parts_.maxAccessUnitBytes, minKbps},
               [this](const HevcAccessUnit& unit) {
                   if (onFrame) onFrame(unit.bytes, unit.keyframe, unit.ptsMs);
               }),
      poller_(
          *queue_,
          [this](double seconds, SerialQueue::Task task) {
              // Poller timers go through after as well, so their tasks run on the streamer's
              // queue, and only while the streamer lives.
              return after(seconds, [task = std::move(task)](ScreenStreamer&) { task(); });
          },
          encoder_, parts_.clock ? parts_.clock : monotonicSeconds, &ScreenStreamer::log) {
    // This runs after the initializers, which is why they pick the fallback clock themselves.
    // handleSample and idleTick call parts_.clock without checking it.
    if (!parts_.clock) parts_.clock = monotonicSeconds;
    encoder_.setNoticeHandler([this](std::string_view line) {
        if (onEncoderNotice)
            onEncoderNotice(line);
        else
            log(line);
    });
}

ScreenStreamer::~ScreenStreamer() {
    // No task can reach the streamer any more (they hold it weakly), so the fields are ours here.
    stopped_ = true;
    // Covers a streamer dropped without a stop. It runs directly on whichever thread released the
    // last reference.
    teardown();
    poller_.finish();
    SerialQueue::release(queue_);
}

void ScreenStreamer::setLog(LogHook hook) { logHook.set(std::move(hook)); }

void ScreenStreamer::log(std::string_view line) { logHook(line); }

// Either way the task ends up on the streamer's queue: the queue's own timer runs it there, while
// a supplied timer may fire on any thread and has to post it. The posted task locks the weak
// pointer again, because the streamer may go away between the timer firing and the task running.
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

// Takes the same route as after. The posted lambda copies the task instead of moving it, since the
// same timer callback has to work again on the next interval.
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
        // The first display marked primary counts; later marks are ignored.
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
            // The completion is called even though the streamer is gone, so a caller waiting for
            // the result still gets one.
            if (completion) completion(std::make_exception_ptr(StartCancelled()));
            return;
        }
        self->attemptStart(config, 0, completion);
    });
}

void ScreenStreamer::attemptStart(const Config& config, int attempt, const StartCompletion& completion) {
    // teardown does not cancel retry_. A retry that fires on a stopped streamer ends here and
    // reports StartCancelled.
    if (stopped_) {
        if (completion) completion(std::make_exception_ptr(StartCancelled()));
        return;
    }
    std::vector<DisplayDescription> displays;
    if (parts_.displays) displays = parts_.displays->displays();
    // Attempts 0, 1 and 2 retry on an empty listing, 0.5 s apart. Attempt 3, about 1.5 s after the
    // first, goes on with whatever it got, so the legacy path gets its turn. A missing listing
    // object takes the same course.
    if (displays.empty() && attempt < 3) {
        log("X11 display listing returned no displays (attempt " + std::to_string(attempt + 1) +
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
    // A listed display or working image access is enough to go on; only the lack of both ends the
    // start. Past this point, no chosen display implies that parts_.images is set, and
    // startLegacyPolling depends on that.
    if (!chosen && !accessible)
        return finish(std::make_exception_ptr(
            PlatformError(errorDomain, errorNoDisplays, "no captureable displays or windows found")));
    if (!accessible && onPermissionMissing) onPermissionMissing();

    HevcEncoderSettings settings;
    // These clamps only keep the 64-bit request within int. The minSide to maxSide range is not
    // applied here, and a side of 0 passes through, while fps and bitrate are raised to at least
    // 1.
    settings.width = clampToInt(config.w, 0, std::numeric_limits<int>::max());
    settings.height = clampToInt(config.h, 0, std::numeric_limits<int>::max());
    settings.fps = clampToInt(config.fps, 1, std::numeric_limits<int>::max() / 2);
    settings.bitrateKbps = clampToInt(config.bitrateKbps, 1, std::numeric_limits<int>::max());
    std::unique_ptr<HevcEncoder> encoder;
    try {
        // A missing factory and a null result are thrown as HevcEncoderError, so they share the
        // handler of a failed open. That handler reports the error's status; any other exception
        // is reported as -1.
        if (!parts_.makeEncoder) throw HevcEncoderError(-1, "no encoder available");
        encoder = parts_.makeEncoder(settings);
        if (!encoder) throw HevcEncoderError(-1, "no encoder available");
    } catch (const HevcEncoderError& error) {
        log(std::string("encoder: ") + error.what());
        return finish(std::make_exception_ptr(PlatformError(
            errorDomain, errorEncoder, "libx265 encoder open failed: " + std::to_string(error.status()))));
    } catch (const std::exception& error) {
        log(std::string("encoder: ") + error.what());
        return finish(std::make_exception_ptr(
            PlatformError(errorDomain, errorEncoder, "libx265 encoder open failed: -1")));
    }

    // A stop that came while the start was under way wins: nothing is installed.
    if (stopped_) return finish(std::make_exception_ptr(StartCancelled()));
    encoder_.install(std::move(encoder));
    captureFrames_ = 0;
    // The first start gets generation 1. A teardown makes it 2, and a sample or check still
    // carrying 1 is then ignored.
    const int64_t gen = ++generation_;
    encoder_.reset(config.bitrateKbps);
    // Kept for checkStreamAlive, which takes screenshots of this same display if the stream stays
    // silent.
    pollDisplay_ = chosen ? std::optional<int64_t>(chosen->id) : std::nullopt;

    if (!chosen) return startLegacyPolling(config, gen, completion);
    startCaptureStream(config, *chosen, settings.fps, gen, completion);
}

void ScreenStreamer::startLegacyPolling(const Config& config, int64_t gen, const StartCompletion& completion) {
    log("X11 display listing reports no displays — polling legacy XGetImage screenshots");
    ScreenshotPoller::Capture capture;
    // Each candidate is tried with a real screenshot and the first that yields a picture is kept.
    // The trial picture itself is thrown away.
    for (int64_t id : DisplaySelection::legacyCandidates(config.displayId, 1)) {
        if (!parts_.images->capture(id)) continue;
        if (id != config.displayId)
            log("requested display " + std::to_string(config.displayId) + " unavailable on legacy path — using " +
                std::to_string(id));
        log("legacy XGetImage alive on display " + std::to_string(id));
        capture = [images = parts_.images, id] { return images->capture(id); };
        break;
    }
    if (!capture) {
        if (completion)
            completion(std::make_exception_ptr(PlatformError(errorDomain, errorLegacyUnavailable,
                                                             "no displays and legacy XGetImage capture unavailable")));
        return;
    }
    beginPolling(config, std::move(capture));
    // There is no stream to watch on this path, so only the five-second check is set.
    checks_.push_back(after(5.0, [gen](ScreenStreamer& self) { self.checkAnyFrames(gen); }));
    if (completion) completion(nullptr);
}

void ScreenStreamer::startCaptureStream(const Config& config, const DisplayDescription& display, int fps,
                                        int64_t gen, const StartCompletion& completion) {
    auto finish = [&](std::exception_ptr error) {
        if (completion) completion(error);
    };
    std::unique_ptr<ScreenCaptureStream> stream;
    if (parts_.makeCaptureStream) stream = parts_.makeCaptureStream();
    if (!stream) return finish(std::make_exception_ptr(ScreenCaptureError("no capture stream available")));
    std::weak_ptr<ScreenStreamer> weak = weak_from_this();
    // Samples wait in a one-place slot: when encoding falls behind, a newer picture replaces the one
    // not yet taken, so the queue never works through stale pictures.
    auto slot = std::make_shared<SampleSlot>();
    // The streamer owns the stream and the stream owns this callback, so a strong pointer here
    // would keep both alive forever. offer returns false while a take is pending, so a burst of
    // samples costs one queue task.
    stream->onSample = [weak, gen, slot](const ScreenSample& sample) {
        if (!slot->offer(sample)) return;
        auto self = weak.lock();
        if (!self) return;
        self->queue_->post([weak, gen, slot] {
            auto taken = slot->take();
            auto me = weak.lock();
            if (!me || !taken.sample) return;
            // Samples replaced in the slot also prove the stream alive, so they count. With
            // superseded at 2 the total rises by 3: two here and one in handleSample.
            if (gen == me->generation_ && me->stream_) me->captureFrames_ += taken.superseded;
            me->handleSample(*taken.sample, gen);
        });
    };
    // Runs on the calling thread without a hop to the queue. handleStreamStopped touches only the
    // log and onError; code that needs queue-owned fields would have to be posted.
    stream->onStopped = [weak](std::string_view reason) {
        if (auto self = weak.lock()) self->handleStreamStopped(reason);
    };
    try {
        ScreenCaptureSettings captureSettings;
        captureSettings.displayId = display.id;
        captureSettings.fps = fps;
        stream->start(captureSettings);
    } catch (...) {
        return finish(std::current_exception());
    }
    // Stored only once start has returned without throwing. A sample that arrives during start is
    // posted to the queue, which is busy with this very task, so handleSample runs later and finds
    // stream_ set.
    stream_ = std::move(stream);
    ticker_.stop();
    if (gen == generation_) ticker_.run(every(IdleTicker::period, [](ScreenStreamer& self) { self.idleTick(); }));
    // The checks work in two steps: after 1.5 s a stream without samples gives way to polling, and
    // after 5 s silence on both paths is reported as missing permission. Polling thus has about
    // 3.5 s to deliver.
    checks_.push_back(after(1.5, [gen](ScreenStreamer& self) { self.checkStreamAlive(gen); }));
    checks_.push_back(after(5.0, [gen](ScreenStreamer& self) { self.checkAnyFrames(gen); }));
    startConfig_ = config;
    finish(nullptr);
}

// Liveness ------------------------------------------------------------------------------------------

void ScreenStreamer::checkStreamAlive(int64_t gen) {
    // Idle samples raise captureFrames_ too, so a screen that stands still does not cause the
    // switch; only a stream that delivered nothing at all does.
    if (generation_ != gen || !stream_ || captureFrames_ != 0 || !startConfig_) return;
    log("0 capture frames in 1.5s — display stream dead; switching to screenshot-poll fallback");
    ScreenshotPoller::Capture capture;
    if (parts_.images && pollDisplay_) {
        capture = [images = parts_.images, id = *pollDisplay_] { return images->capture(id); };
    } else {
        // Without an image source or a display the poller gets a capture that returns an empty
        // picture, so polling still takes the stream's place.
        capture = [] { return PixelBufferRef(); };
    }
    beginPolling(*startConfig_, std::move(capture));
}

void ScreenStreamer::checkAnyFrames(int64_t gen) {
    // Returns quietly when the start is over, when neither path is active, or when either one has
    // delivered something.
    if (generation_ != gen || (!stream_ && !poller_.running()) || captureFrames_ != 0 || poller_.frames() != 0)
        return;
    log("no frames 5s after start on any capture path — screen capture not permitted: the X display refused a "
        "root-window image");
    if (onPermissionMissing) onPermissionMissing();
}

// Capture stream ------------------------------------------------------------------------------------

void ScreenStreamer::handleStreamStopped(std::string_view reason) {
    const std::string text(reason);
    log("capture stream stopped: " + text);
    if (onError) onError("capture stopped: " + text);
}

void ScreenStreamer::handleSample(const ScreenSample& sample, int64_t gen) {
    // The generation alone is not enough: beginPolling leaves it unchanged, so samples queued
    // before the switch are caught by the empty stream_. stopped_ catches those that run after
    // stop was called but before teardown has its turn.
    if (gen != generation_ || !stream_ || stopped_) return;
    ++captureFrames_;
    const int status = sample.status == ScreenSampleStatus::complete ? 0 : 1;
    const double arrival = parts_.clock();
    double pts = sample.presentationTime;
    const bool hasPixel = sample.pixels != nullptr;
    // Logs samples 1, 2 and 3, then multiples of 300. A multiple passed over by adding superseded
    // samples is not logged.
    if (captureFrames_ < 4 || captureFrames_ % 300 == 0) {
        char lag[32];
        std::snprintf(lag, sizeof lag, "%.1f", (arrival - pts) * 1000.0);
        log("capture frame #" + std::to_string(captureFrames_) + ": status=" + std::to_string(status) +
            " hasPixel=" + (hasPixel ? "true" : "false") + " ptsLag=" + lag + "ms");
    }
    // A sample without a picture has done its work by being counted above; there is nothing to
    // encode.
    if (status != 0 || !hasPixel) return;
    const double lag = arrival - pts;
    // Keeps the stream's timestamp only if it lies 0 to 2 seconds back. With arrival at 100.0, a
    // pts of 99.95 stays, while 97.0 or 100.1 becomes 100.0. The negated form also replaces a NaN,
    // which fails both comparisons.
    if (!(lag >= 0 && lag <= 2.0)) pts = arrival;
    // The ticker gets the picture first, then settle tells it what the encoder decided and whether
    // a change is still held back.
    ticker_.remember(sample.pixels, pts, arrival);
    const bool allowBusySkip = encoder_.linkPacesEveryCapture();
    const auto decision = encoder_.encode(sample.pixels, pts, true, allowBusySkip);
    ticker_.settle(decision, encoder_.holdsChange());
}

void ScreenStreamer::idleTick() {
    // A tick already queued when the ticker was stopped can still arrive after the switch to
    // polling.
    if (!stream_) return;
    const auto offer = ticker_.tick(parts_.clock());
    if (!offer) return;
    // The changed flag also decides whether the encoder may skip the picture as busy, so an
    // unchanged offer is passed with false for both.
    const auto decision = encoder_.encode(offer->pixel, offer->pts, offer->changed, offer->changed);
    ticker_.settle(decision, encoder_.holdsChange());
}

// Screenshot polling --------------------------------------------------------------------------------

void ScreenStreamer::beginPolling(const Config& config, ScreenshotPoller::Capture capture) {
    // Emptying stream_ first makes handleSample drop samples that are still queued. The old stream
    // is stopped last, once the poller has begun; on the legacy path there is none to stop.
    auto taken = std::move(stream_);
    ticker_.stop();
    // The poller's tasks hold it through the streamer: while one runs, the streamer lives.
    std::shared_ptr<ScreenshotPoller> self(shared_from_this(), &poller_);
    poller_.begin(self, std::move(capture), clampToInt(config.fps, 1, 1000), config.w, config.h);
    if (taken) taken->stop();
}

// Stop and the rest ---------------------------------------------------------------------------------

void ScreenStreamer::stop() {
    // Set before waiting for the queue, so a start task that runs ahead of the teardown already
    // sees it and ends with StartCancelled.
    stopped_ = true;
    // Nothing on the streamer's queue waits for the caller's, so waiting here is safe; when stop returns,
    // no frame is delivered any more and the channel is no longer referenced.
    queue_->sync([this] { teardown(); });
}

void ScreenStreamer::teardown() {
    // Cancelling a check can come too late if its task is already queued; the raised generation
    // makes that task return at once.
    ++generation_;
    poller_.stop();
    encoder_.removeEncoder();
    encoder_.detach();
    ticker_.stop();
    for (auto& check : checks_) check->cancel();
    checks_.clear();
    // stream_ is already empty when the stream's own stop runs, so anything that looks at it
    // meanwhile finds no active stream.
    auto taken = std::move(stream_);
    if (taken) taken->stop();
}

void ScreenStreamer::requestKeyframe() {
    std::weak_ptr<ScreenStreamer> weak = weak_from_this();
    queue_->post([weak] {
        if (auto self = weak.lock()) self->encoder_.requestKeyframe();
    });
}

void ScreenStreamer::attach(std::shared_ptr<VideoLinkFeedback> link, std::shared_ptr<VideoPipelineStats> stats) {
    std::weak_ptr<ScreenStreamer> weak = weak_from_this();
    std::weak_ptr<VideoLinkFeedback> weakLink = link;
    std::weak_ptr<VideoPipelineStats> weakStats = stats;
    // The task holds both objects weakly, so one released before its turn is passed on as null.
    // After a stop nothing is attached, since teardown's detach may already have run.
    queue_->post([weak, weakLink, weakStats] {
        auto self = weak.lock();
        if (!self || self->stopped_) return;
        self->encoder_.attach(weakLink.lock(), weakStats.lock());
    });
}

ScreenStreamer::Probe ScreenStreamer::probe() {
    Probe probe;
    // Reads everything in one queue task, so no sample, tick or check can run between two values
    // and the snapshot is consistent.
    queue_->sync([&] {
        probe.generation = generation_;
        probe.captureFrames = captureFrames_;
        probe.pollFrames = poller_.frames();
        probe.capturing = stream_ != nullptr;
        probe.polling = poller_.running();
        probe.tickerRunning = ticker_.running();
        probe.hasEncoder = encoder_.hasEncoder();
        probe.currentKbps = encoder_.currentKbps();
        probe.stats = encoder_.stats();
    });
    return probe;
}

}  // namespace kestrune
