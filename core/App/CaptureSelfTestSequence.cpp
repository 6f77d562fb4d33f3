/*
 * Runs the capture checks in order on the calling thread and emits their results through the trace
 * hook. Each step builds its source from a factory in `parts_`, installs callbacks, starts it,
 * sleeps for the configured time, stops it and reports what the callbacks counted. Callbacks own
 * their counters and the `Waits` state through shared pointers and do not capture the sequence, so
 * a late one still finds live memory. Cancelling does not skip the remaining steps; it makes their
 * waits return at once, so they still start, stop and report.
 */
#include "core/App/CaptureSelfTestSequence.h"

#include "core/App/CaptureSelfTestLines.h"
#include "platform/Runtime/ExceptionText.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>

namespace kestrune {

namespace {

std::string unreadable(const DisplayDescription& display) {
    return "display " + std::to_string(display.id) + " could not be read";
}

}  // namespace

// What the run waits for, shared with callbacks that may arrive after the run has ended.
struct CaptureSelfTestSequence::Waits {
    std::mutex mutex;
    std::condition_variable changed;
    // Nothing sets this back to false, so a cancelled sequence stays cancelled even if run() is
    // called again.
    bool cancelled = false;
    // Starts true so that the final wait in run() passes at once when no damage was started.
    bool damageEnded = true;
    // Two levels: an empty optional means the start is still pending, a held null pointer means it
    // succeeded, and a held exception means it failed.
    std::optional<std::exception_ptr> streamerStart;  // set once the streamer's start completed

    // Waits until `done` holds, the run is cancelled, or `seconds` have passed (no limit when negative).
    template <typename Done>
    void waitFor(double seconds, Done done) {
        std::unique_lock lock(mutex);
        // Evaluated with `mutex` held, so `done` may read the fields directly but must not lock
        // the mutex itself.
        auto ready = [&] { return cancelled || done(); };
        if (seconds < 0) {
            changed.wait(lock, ready);
        } else {
            changed.wait_for(lock, std::chrono::duration<double>(seconds), ready);
        }
    }
};

CaptureSelfTestSequence::CaptureSelfTestSequence(Parts parts, LogHook trace, Timing timing)
    : parts_(std::move(parts)), trace_(std::move(trace)), timing_(timing), waits_(std::make_shared<Waits>()) {}

CaptureSelfTestSequence::~CaptureSelfTestSequence() = default;

void CaptureSelfTestSequence::cancel() {
    {
        // Changing the flag under the mutex keeps a waiter from missing the notification between
        // testing its condition and going to sleep.
        std::lock_guard lock(waits_->mutex);
        waits_->cancelled = true;
    }
    waits_->changed.notify_all();
}

bool CaptureSelfTestSequence::cancelled() const {
    std::lock_guard lock(waits_->mutex);
    return waits_->cancelled;
}

void CaptureSelfTestSequence::sleep(double seconds) const {
    // The condition is never true, so only time or cancel() ends the sleep. The check matters
    // because waitFor takes a negative value as no limit.
    if (seconds > 0) waits_->waitFor(seconds, [] { return false; });
}

void CaptureSelfTestSequence::run() {
    const bool screen = parts_.screenAccess && parts_.screenAccess();
    const bool events = parts_.eventPosting && parts_.eventPosting();
    line(selftest::preflight(screen, events));

    const std::optional<ShareableContent> content = parts_.content ? parts_.content() : std::nullopt;
    if (!content) {
        line(selftest::contentFailed());
        return;
    }
    for (const auto& d : content->displays) line(selftest::display(d.id, d.width, d.height));
    if (content->displays.empty()) {
        line(selftest::noDisplays());
        return;
    }
    const DisplayDescription first = content->displays.front();

    if (parts_.startDamage) {
        {
            // Cleared before the damage starts: if `ended` is called from inside startDamage,
            // clearing afterwards would erase its result and leave the last wait hanging until
            // cancel().
            std::lock_guard lock(waits_->mutex);
            waits_->damageEnded = false;
        }
        // The display's origin is added because a display need not start at 0,0. One at x 1280
        // with width 1365 has its centre at x 1962.5; dividing by 2.0 keeps the half.
        const DesktopPoint centre{first.x + first.width / 2.0, first.y + first.height / 2.0};
        parts_.startDamage(timing_.damageSeconds, centre, [waits = waits_] {
            {
                std::lock_guard lock(waits->mutex);
                waits->damageEnded = true;
            }
            waits->changed.notify_all();
        });
    }

    screenshot(first);

    for (const auto& d : content->displays) {
        ScreenCaptureSettings stock;
        stock.displayId = d.id;
        stream("B-stock-d" + std::to_string(d.id), parts_.makeStream ? parts_.makeStream() : nullptr, stock);
    }

    ScreenCaptureSettings production;
    production.displayId = first.id;
    production.fps = productionFps;
    stream("C-prod", parts_.makeStream ? parts_.makeStream() : nullptr, production);

    for (const auto& window : content->windows) {
        // The limit itself is excluded: with widths 200, 300 and 800 the third window is captured,
        // and the break ends the search there.
        if (window.width <= minWindowWidth) continue;
        ScreenCaptureSettings settings;
        settings.displayId = first.id;
        stream("D-window", parts_.makeWindowStream ? parts_.makeWindowStream(window.id) : nullptr, settings);
        break;
    }

    imageStream(first);
    poll(first);
    streamer(first);

    // No time limit: the run ends when the damage reports its end or cancel() is called.
    waits_->waitFor(-1, [waits = waits_.get()] { return waits->damageEnded; });
}

void CaptureSelfTestSequence::screenshot(const DisplayDescription& display) {
    PixelBufferRef picture = parts_.images ? parts_.images->capture(display.id) : nullptr;
    if (picture) {
        line(selftest::screenshotOk(picture->width(), picture->height()));
    } else {
        line(selftest::screenshotFailed(unreadable(display)));
    }
}

void CaptureSelfTestSequence::stream(const std::string& label, std::unique_ptr<ScreenCaptureStream> stream,
                                     const ScreenCaptureSettings& settings) {
    if (!stream) {
        line(selftest::streamFailed(label, "no capture stream on this desktop"));
        return;
    }
    // Atomic because samples arrive on capture threads while this thread reads the total; shared
    // so that the callback can outlive this call.
    auto count = std::make_shared<std::atomic<int64_t>>(0);
    stream->onSample = [count](const ScreenSample&) { count->fetch_add(1); };
    // Only traces the reason. A stream that stops by itself does not cut the sleep short, and its
    // frames line still follows.
    stream->onStopped = [trace = trace_, label](std::string_view why) {
        emitLog(trace, selftest::streamStopped(label, why));
    };
    try {
        stream->start(settings);
    } catch (const std::exception& e) {
        // Stopped on this path too, so a partly started stream does not run on into the next step.
        stream->stop();
        line(selftest::streamFailed(label, e.what()));
        return;
    }
    sleep(timing_.streamSeconds);
    stream->stop();
    line(selftest::streamFrames(label, count->load()));
}

void CaptureSelfTestSequence::imageStream(const DisplayDescription& display) {
    std::unique_ptr<ScreenCaptureStream> stream = parts_.makeImageStream ? parts_.makeImageStream() : nullptr;
    if (!stream) {
        line(selftest::tapInitFailed());
        return;
    }
    // Every callback counts, by status number: 0 a new picture, 1 idle, 3 stopped.
    struct Tally {
        std::mutex mutex;
        int64_t frames = 0;
        std::map<std::string, int64_t> statuses;
        // Counts the callback in both places under one lock, so `frames` equals the sum of the
        // statuses: 87 complete, 4 idle and 1 stopped give 92.
        void add(const char* status) {
            std::lock_guard lock(mutex);
            ++frames;
            ++statuses[status];
        }
    };
    auto tally = std::make_shared<Tally>();
    stream->onSample = [tally](const ScreenSample& sample) {
        tally->add(sample.status == ScreenSampleStatus::complete ? "0" : "1");
    };
    stream->onStopped = [tally](std::string_view) { tally->add("3"); };
    ScreenCaptureSettings settings;
    settings.displayId = display.id;
    try {
        stream->start(settings);
    } catch (const std::exception& e) {
        stream->stop();
        line(selftest::tapStartFailed(e.what()));
        return;
    }
    sleep(timing_.imageStreamSeconds);
    stream->stop();
    // A callback may still arrive after stop(), so the map is read under its lock, which is held
    // until the line is emitted.
    std::lock_guard lock(tally->mutex);
    line(selftest::tapFrames(tally->frames, tally->statuses));
}

void CaptureSelfTestSequence::poll(const DisplayDescription& display) {
    // Used without a check for empty, so the clock must be callable; the other parts may be left
    // unset.
    const Clock& clock = parts_.clock;
    const double start = clock();
    int64_t count = 0;
    double totalMs = 0;
    int64_t width = 0, height = 0;
    // The time is tested before each picture, so one begun within the limit finishes and counts.
    // At 0.8 seconds each and a limit of 3, four are taken and the loop ends at about 3.2 seconds.
    while (clock() - start < timing_.pollSeconds && !cancelled()) {
        const double taken = clock();
        PixelBufferRef picture = parts_.images ? parts_.images->capture(display.id) : nullptr;
        // One unreadable picture ends the step with its failure line and no summary.
        if (!picture) {
            line(selftest::pollFailed(unreadable(display)));
            return;
        }
        ++count;
        totalMs += (clock() - taken) * 1000.0;
        width = picture->width();
        height = picture->height();
    }
    line(selftest::pollSummary(count, timing_.pollSeconds, totalMs, width, height));
}

void CaptureSelfTestSequence::streamer(const DisplayDescription& display) {
    std::shared_ptr<ScreenStreamer> streamer = parts_.makeStreamer ? parts_.makeStreamer() : nullptr;
    if (!streamer) {
        line(selftest::streamerFailed("no screen streamer on this desktop"));
        return;
    }
    struct Frames {
        std::atomic<int64_t> count{0};
        std::atomic<bool> firstKey{false};
    };
    auto frames = std::make_shared<Frames>();
    streamer->onFrame = [frames](std::span<const uint8_t>, bool keyframe, double) {
        // fetch_add returns the count before the addition, so only the first frame sees 0 and
        // records whether it was a keyframe.
        if (frames->count.fetch_add(1) == 0) frames->firstKey.store(keyframe);
    };
    {
        std::lock_guard lock(waits_->mutex);
        // Forgets the result of an earlier run, which would otherwise satisfy the wait below
        // before this start has completed.
        waits_->streamerStart.reset();
    }
    ScreenStreamer::Config config;
    config.displayId = display.id;
    config.w = productionWidth;
    config.h = productionHeight;
    config.fps = productionFps;
    config.bitrateKbps = productionKbps;
    config.lowLatency = true;
    // Called without holding the mutex, since the completion locks it and may run before start()
    // returns.
    streamer->start(config, [waits = waits_](std::exception_ptr error) {
        {
            std::lock_guard lock(waits->mutex);
            waits->streamerStart = error;
        }
        waits->changed.notify_all();
    });
    waits_->waitFor(-1, [waits = waits_.get()] { return waits->streamerStart.has_value(); });
    std::exception_ptr error;
    {
        std::lock_guard lock(waits_->mutex);
        // A completed start counts even if cancel() came as well. An empty value means that
        // cancel() ended the wait, and this is reported as a cancelled start.
        if (waits_->streamerStart) {
            error = *waits_->streamerStart;
        } else {
            error = std::make_exception_ptr(ScreenStreamer::StartCancelled());
        }
    }
    if (error) {
        streamer->stop();
        line(selftest::streamerFailed(exceptionText(error)));
        return;
    }
    sleep(timing_.streamerSeconds);
    streamer->stop();
    line(selftest::streamerFrames(frames->count.load(), frames->firstKey.load()));
}

}  // namespace kestrune
