// The screen streamer against fake capture, screenshots and encoder, on a manual clock and manual timers.
#include "core/Media/Video/ScreenStreamer.h"

#include "core/Channel/VideoLinkFeedback.h"
#include "core/Channel/VideoPipelineStats.h"
#include "platform/Runtime/PlatformError.h"
#include "platform/Runtime/Reaper.h"
#include "platform/Video/PixelBufferPool.h"
#include "tests/fixtures/env/PollUntil.h"
#include "tests/fixtures/fakes/FakeDisplayListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Time and timers that move only when the test says so.
class ManualTimers {
public:
    // One registered timer, shared between the lists here and the handle given to the streamer, so
    // a handle stays valid after its timer has fired.
    struct Entry final : Cancellable {
        double due = 0;
        double interval = 0;  // 0 for one-shot timers
        double seconds = 0;   // as requested
        SerialQueue::Task task;
        std::atomic<bool> cancelled{false};
        // Only sets a flag: the entry stays in the lists and advance passes over it, so a cancel
        // needs no lock and may come from a timer's own task.
        void cancel() override { cancelled = true; }
    };

    // The returned clock, like the functions from timers(), holds a plain pointer to this object,
    // which must therefore outlive every streamer built on it.
    Clock clock() {
        return [this] {
            std::lock_guard lock(mutex_);
            return now_;
        };
    }
    double now() {
        std::lock_guard lock(mutex_);
        return now_;
    }

    ScreenStreamer::Timers timers() {
        ScreenStreamer::Timers t;
        // The interval of 0 is what marks the entry as one-shot for add and advance.
        t.after = [this](double seconds, SerialQueue::Task task) { return add(seconds, 0, std::move(task)); };
        t.every = [this](double interval, SerialQueue::Task task) {
            return add(interval, interval, std::move(task));
        };
        return t;
    }

    // Fires every timer due within the next `seconds`, in time order; waits for the streamer after each.
    void advance(double seconds, ScreenStreamer& streamer) {
        double target;
        {
            std::lock_guard lock(mutex_);
            // The end time is fixed once, before any task runs, so timers that tasks add meanwhile
            // fire in this call only if they fall due by then.
            target = now_ + seconds;
        }
        for (;;) {
            std::shared_ptr<Entry> next;
            {
                // The lock covers only the choice of the next timer. The search starts afresh each
                // round because the last task may have added or cancelled entries.
                std::lock_guard lock(mutex_);
                // The 1e-9 absorbs rounding from adding an interval many times, so a timer due
                // exactly at the target still fires. The strict comparison lets the earlier
                // registered of two equally due timers go first.
                for (auto& e : entries_)
                    if (!e->cancelled && e->due <= target + 1e-9 && (!next || e->due < next->due)) next = e;
                if (!next) break;
                // Time steps to the timer's own due moment, not straight to the target, so the
                // task reads the time at which it was meant to run; max keeps the clock from going
                // back.
                now_ = std::max(now_, next->due);
                if (next->interval > 0) {
                    // The next due time counts from the last due time, so a repeating timer fires
                    // several times in one long advance: an interval of 0.25 s gives four firings
                    // in 1 s.
                    next->due += next->interval;
                } else {
                    // A fired one-shot leaves this list only; oneShots_ keeps it, so the indexes
                    // used by oneShot do not shift.
                    entries_.erase(std::find(entries_.begin(), entries_.end(), next));
                }
            }
            // Called without the lock, because the task may read the clock or register a timer,
            // and both lock the same non-recursive mutex.
            next->task();
            streamer.queue().sync([] {});
        }
        std::lock_guard lock(mutex_);
        now_ = std::max(now_, target);
    }

    // The n-th one-shot timer ever registered (0-based), waiting for it.
    std::shared_ptr<Entry> oneShot(std::size_t n) {
        std::unique_lock lock(mutex_);
        // The 5 s are real time, not manual time, as the timer may be registered by another
        // thread. On a timeout the result is null, which callers must check.
        changed_.wait_for(lock, 5s, [&] { return oneShots_.size() > n; });
        return oneShots_.size() > n ? oneShots_[n] : nullptr;
    }
    std::size_t oneShotCount() {
        std::lock_guard lock(mutex_);
        return oneShots_.size();
    }

private:
    std::shared_ptr<Cancellable> add(double seconds, double interval, SerialQueue::Task task) {
        auto entry = std::make_shared<Entry>();
        std::lock_guard lock(mutex_);
        // Due times count from the manual clock: a 1.5 s timer registered at 1000 is due at
        // 1001.5.
        entry->due = now_ + seconds;
        entry->interval = interval;
        entry->seconds = seconds;
        entry->task = std::move(task);
        entries_.push_back(entry);
        if (interval == 0) oneShots_.push_back(entry);
        changed_.notify_all();
        return entry;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    // Starting well above zero keeps stamps that lie a few seconds back positive, such as 997 for
    // a sample 3 s old.
    double now_ = 1000.0;
    std::vector<std::shared_ptr<Entry>> entries_;
    // Every one-shot in order of registration, including those fired or cancelled; tests find a
    // timer by its place here.
    std::vector<std::shared_ptr<Entry>> oneShots_;
};

// Fills all rows, padding included, with one byte value. Two pictures of the same size and value
// are therefore byte for byte equal, and tests vary the value to make a picture count as changed.
std::shared_ptr<HeapPixelBuffer> picture(int w, int h, uint8_t value) {
    auto buffer = std::make_shared<HeapPixelBuffer>(w, h);
    std::memset(buffer->data(), value, static_cast<std::size_t>(buffer->stride()) * h);
    return buffer;
}

class FakeCaptureStream;

// What a test sees and steers of the capture side. It is shared with the streams, so it can be
// read after the streamer has destroyed them.
struct CaptureControl {
    std::mutex mutex;
    // Not owned, and guarded by the mutex. It is set by a successful start and cleared by stop or
    // destruction, so it never points to a destroyed stream.
    FakeCaptureStream* stream = nullptr;
    int created = 0;
    int stops = 0;
    bool failStart = false;
    ScreenCaptureSettings settings;
};

class FakeCaptureStream final : public ScreenCaptureStream {
public:
    explicit FakeCaptureStream(std::shared_ptr<CaptureControl> control) : control_(std::move(control)) {}
    ~FakeCaptureStream() override {
        std::lock_guard lock(control_->mutex);
        // The check keeps an old stream that is destroyed late from unregistering a newer one that
        // has already started.
        if (control_->stream == this) control_->stream = nullptr;
    }
    void start(const ScreenCaptureSettings& settings) override {
        std::lock_guard lock(control_->mutex);
        // Thrown before anything is recorded, so a failed start leaves no running stream and
        // deliver returns false.
        if (control_->failStart) throw ScreenCaptureError("display went away");
        control_->settings = settings;
        control_->stream = this;
    }
    void stop() override {
        std::lock_guard lock(control_->mutex);
        ++control_->stops;
        if (control_->stream == this) control_->stream = nullptr;
    }

private:
    std::shared_ptr<CaptureControl> control_;
};

// Delivers a sample through whichever fake stream is running; false when none is.
bool deliver(CaptureControl& control, const ScreenSample& sample) {
    // The handler is copied under the lock and called after its release, on the caller's thread. A
    // handler that led to stop would otherwise block on the mutex that deliver holds.
    std::function<void(const ScreenSample&)> handler;
    {
        std::lock_guard lock(control.mutex);
        if (!control.stream) return false;
        handler = control.stream->onSample;
    }
    handler(sample);
    return true;
}

// Screenshots that succeed only for the displays listed in working; others give null. Whether
// access is granted is a separate switch, so a test can combine granted access with no picture at
// all.
class FakeImages final : public ScreenImageCapture {
public:
    PixelBufferRef capture(int64_t displayId) override {
        std::lock_guard lock(mutex);
        ++captures;
        requested.push_back(displayId);
        if (std::find(working.begin(), working.end(), displayId) == working.end()) return nullptr;
        // Each call returns a new buffer with the same bytes until value is changed, so repeated
        // polls look like a still screen.
        return picture(320, 200, value);
    }
    bool captureAccessible() override { return accessible; }

    std::mutex mutex;
    std::vector<int64_t> working{1};
    std::vector<int64_t> requested;
    int captures = 0;
    uint8_t value = 10;
    std::atomic<bool> accessible{true};
};

// Record of the encoder's calls and the switches for its answers. It outlives the encoder, which
// the streamer owns and drops on stop.
struct EncoderLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> keyframes;
    std::vector<double> pts;
    std::vector<int> bitrates;
    std::size_t unitBytes = 100;
    // With this false, setBitrate returns false. With this true and honourBitrate false, it
    // returns true but bitrateKbps still gives the old rate, so a caller that trusts the return
    // value alone is caught.
    bool acceptBitrate = true;
    bool honourBitrate = true;
    HevcEncoderSettings settings;

    std::size_t encodes() {
        std::lock_guard lock(mutex);
        return keyframes.size();
    }
    // For encodes that may happen on another thread after the triggering call has returned; gives
    // false after 5 s of real time.
    bool waitEncodes(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return keyframes.size() >= n; });
    }
};

class FakeEncoder final : public HevcEncoder {
public:
    FakeEncoder(std::shared_ptr<EncoderLog> log, const HevcEncoderSettings& s) : log_(std::move(log)), settings_(s) {
        kbps_ = s.bitrateKbps;
    }
    // Encodes nothing: the unit has unitBytes bytes whatever the picture, and is a keyframe
    // exactly when one was forced. A keyframe in the log is therefore the streamer's own decision.
    // The time goes out in milliseconds, so 1000 s becomes 1000000.
    std::optional<HevcAccessUnit> encode(const BgraPicture&, double ptsSeconds, bool forceKeyframe) override {
        std::lock_guard lock(log_->mutex);
        log_->keyframes.push_back(forceKeyframe);
        log_->pts.push_back(ptsSeconds);
        bytes_.assign(log_->unitBytes, 0x42);
        log_->changed.notify_all();
        return HevcAccessUnit{bytes_, forceKeyframe, ptsSeconds * 1000.0};
    }
    bool setBitrate(int kbps) override {
        std::lock_guard lock(log_->mutex);
        // Logged before the switches are looked at, so refused and ignored rates appear in the log
        // too.
        log_->bitrates.push_back(kbps);
        if (!log_->acceptBitrate) return false;
        if (log_->honourBitrate) kbps_ = kbps;
        return true;
    }
    int bitrateKbps() const override { return kbps_; }
    const HevcEncoderSettings& settings() const override { return settings_; }

private:
    std::shared_ptr<EncoderLog> log_;
    HevcEncoderSettings settings_;
    int kbps_;
    std::vector<uint8_t> bytes_;
};

class FakeLink final : public VideoLinkFeedback {
public:
    bool isBusy() override { return busy; }
    bool pacesEveryCapture() override { return paces; }
    bool takePressureSample() override { return pressure; }
    // The exchange hands out a request once, so one set by a test leads to one keyframe and not to
    // one per picture; pressure, by contrast, stays on until the test clears it.
    bool takeKeyframeRequest() override { return keyframeRequest.exchange(false); }
    std::atomic<bool> busy{false}, paces{false}, pressure{false}, keyframeRequest{false};
};

struct Frames {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::size_t, bool>> sent;  // bytes, keyframe
    std::size_t count() {
        std::lock_guard lock(mutex);
        return sent.size();
    }
};

class StreamerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The log hook is static, shared by all streamers, and it captures this fixture. It is set
        // before a streamer exists and TearDown removes it before the members go away.
        ScreenStreamer::setLog([this](std::string_view line) {
            std::lock_guard lock(logMutex);
            logs.emplace_back(line);
        });
        streamer = makeStreamer();
    }
    void TearDown() override {
        // The streamer's timers and callbacks reach into this fixture: nothing of it may run past here.
        if (streamer) streamer->stop();
        // Watches for the end of the streamer after the fixture gives up its own reference. The
        // log hook is removed last, so lines logged while the streamer winds down still have
        // somewhere to go.
        std::weak_ptr<ScreenStreamer> gone = streamer;
        streamer.reset();
        EXPECT_TRUE(testing::pollUntil([&] { return gone.expired(); }, 5s));  // a queued task may hold it
        Reaper::drain();
        ScreenStreamer::setLog(nullptr);
    }

    std::shared_ptr<ScreenStreamer> makeStreamer() {
        ScreenStreamer::Parts parts;
        parts.displays = displays;
        parts.images = images;
        // The factories capture the shared control and log by value, so streams and encoders never
        // depend on the fixture being alive; the callbacks below do capture it.
        parts.makeCaptureStream = [control = capture] {
            std::lock_guard lock(control->mutex);
            ++control->created;
            return std::make_unique<FakeCaptureStream>(control);
        };
        parts.makeEncoder = [log = encoder](const HevcEncoderSettings& s) -> std::unique_ptr<HevcEncoder> {
            {
                std::lock_guard lock(log->mutex);
                log->settings = s;
            }
            return std::make_unique<FakeEncoder>(log, s);
        };
        parts.clock = timers.clock();
        parts.timers = timers.timers();
        // A low limit that the default 100-byte units pass and that a test exceeds by raising
        // unitBytes.
        parts.maxAccessUnitBytes = 10000;
        auto s = ScreenStreamer::create(std::move(parts));
        s->onFrame = [this](std::span<const uint8_t> bytes, bool key, double) {
            std::lock_guard lock(frames.mutex);
            frames.sent.emplace_back(bytes.size(), key);
            frames.changed.notify_all();
        };
        s->onPermissionMissing = [this] { ++permissionReports; };
        s->onError = [this](std::string_view text) {
            std::lock_guard lock(logMutex);
            errors.emplace_back(text);
        };
        return s;
    }

    // Starts and waits for the completion; returns the error, if any.
    std::exception_ptr start(ScreenStreamer::Config config = {1, 640, 360, 30, 8000, true}) {
        std::promise<std::exception_ptr> done;
        auto future = done.get_future();
        // The callback refers to a local promise, so this function must not return before the
        // callback has run; the final get blocks until then.
        streamer->start(config, [&done](std::exception_ptr e) { done.set_value(e); });
        // Retries wait on the manual timers; move time on until the start has finished.
        for (int i = 0; i < 10 && future.wait_for(0ms) != std::future_status::ready; ++i) {
            // Lets a start that needs no retry finish before time is moved, so its 1.5 s and 5 s
            // checks begin at an unchanged clock. Each later round advances 0.5 s, the delay of
            // one retry; three failed retries take three rounds.
            streamer->queue().sync([] {});
            if (future.wait_for(0ms) == std::future_status::ready) break;
            timers.advance(0.5, *streamer);
        }
        EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
        return future.get();
    }

    // The picture has the size of the default configuration. Its stamp lies slightly in the past,
    // as a captured picture reaches the streamer after it was taken.
    ScreenSample complete(uint8_t value, double lagSeconds = 0.01) {
        return ScreenSample{ScreenSampleStatus::complete, picture(640, 360, value), timers.now() - lagSeconds};
    }
    void sample(const ScreenSample& s) {
        ASSERT_TRUE(deliver(*capture, s));
        // Waits until the queue has dealt with the sample, so samples sent through this helper are
        // handled one by one and do not replace each other. It must not be used while a test
        // blocks the queue.
        streamer->queue().sync([] {});
    }

    bool logged(const std::string& text) {
        std::lock_guard lock(logMutex);
        return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    int countLogged(const std::string& text) {
        std::lock_guard lock(logMutex);
        return static_cast<int>(std::count_if(logs.begin(), logs.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }

    // Declared before the streamer and so destroyed after it, since the streamer's clock and
    // timers point into this object.
    ManualTimers timers;
    std::shared_ptr<testing::FakeDisplayListing> displays = std::make_shared<testing::FakeDisplayListing>();
    std::shared_ptr<FakeImages> images = std::make_shared<FakeImages>();
    std::shared_ptr<CaptureControl> capture = std::make_shared<CaptureControl>();
    std::shared_ptr<EncoderLog> encoder = std::make_shared<EncoderLog>();
    Frames frames;
    std::atomic<int> permissionReports{0};
    std::mutex logMutex;
    std::vector<std::string> logs;
    std::vector<std::string> errors;
    std::shared_ptr<ScreenStreamer> streamer;
};

// The error must not be null, as rethrowing a null exception_ptr is undefined. An exception that
// is not a PlatformError gives -1, which matches none of the expected codes.
int errorCode(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.domain(), "Kestrune.ScreenStreamer");
        return e.code();
    } catch (...) {
        return -1;
    }
}

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST_F(StreamerFixture, StartCapturesTheRequestedDisplayAndEncodesTheFirstSampleAsKeyframe) {
    ASSERT_EQ(start({2, 640, 360, 24, 6000, true}), nullptr);
    EXPECT_EQ(capture->settings.displayId, 2);
    EXPECT_EQ(capture->settings.fps, 24);
    EXPECT_EQ(encoder->settings.width, 640);
    EXPECT_EQ(encoder->settings.bitrateKbps, 6000);
    sample(complete(1));
    sample(complete(2));
    ASSERT_EQ(frames.count(), 2u);
    EXPECT_TRUE(frames.sent[0].second);
    EXPECT_FALSE(frames.sent[1].second);
    EXPECT_TRUE(logged("capture frame #1: status=0 hasPixel=true"));
    EXPECT_TRUE(logged("encoded IDR 100B"));
    auto p = streamer->probe();
    EXPECT_TRUE(p.capturing);
    EXPECT_TRUE(p.tickerRunning);
    EXPECT_EQ(p.captureFrames, 2);
}

TEST_F(StreamerFixture, MissingDisplayFallsBackToThePrimaryWithALogLine) {
    ASSERT_EQ(start({5, 640, 360, 30, 8000, true}), nullptr);
    EXPECT_EQ(capture->settings.displayId, 1);
    EXPECT_TRUE(logged("requested display 5 not found — using 1"));
}

TEST_F(StreamerFixture, RetriesThreeTimesThenFailsWithCodeOne) {
    displays->emptyAnswers = 100;
    // With access refused, the empty listing ends in code 1; with access granted, the same listing
    // leads to the legacy path.
    images->accessible = false;
    auto error = start();
    EXPECT_EQ(errorCode(error), 1);
    EXPECT_EQ(errorText(error), "no captureable displays or windows found");
    // The first attempt plus three retries.
    EXPECT_EQ(displays->calls, 4);
    EXPECT_TRUE(logged("X11 display listing returned no displays (attempt 3) — retrying in 0.5s"));
    EXPECT_FALSE(logged("(attempt 4)"));
}

TEST_F(StreamerFixture, ARetryThatFindsADisplayStartsCapture) {
    displays->emptyAnswers = 1;
    ASSERT_EQ(start(), nullptr);
    EXPECT_EQ(countLogged("X11 display listing returned no displays"), 1);
    EXPECT_EQ(displays->calls, 2);
    EXPECT_EQ(capture->created, 1);
}

TEST_F(StreamerFixture, LegacyPathPollsTheFirstCandidateThatGivesAPicture) {
    displays->emptyAnswers = 100;
    // Display 5 gives null and display 2 a picture, so the requested display is passed over
    // although it comes from the configuration.
    images->working = {2};
    ASSERT_EQ(start({5, 640, 360, 30, 8000, true}), nullptr);
    EXPECT_TRUE(logged("X11 display listing reports no displays — polling legacy XGetImage screenshots"));
    EXPECT_TRUE(logged("requested display 5 unavailable on legacy path — using 2"));
    EXPECT_TRUE(logged("legacy XGetImage alive on display 2"));
    // The poll may deliver its picture after the start has completed, so the test waits for it
    // instead of reading the count.
    ASSERT_TRUE(encoder->waitEncodes(1));
    EXPECT_TRUE(streamer->probe().polling);
}

TEST_F(StreamerFixture, LegacyPathWithoutAnyPictureFailsWithCodeThree) {
    displays->emptyAnswers = 100;
    // Access stays granted here, which is what separates code 3 from code 1: the display answers
    // but no candidate gives a picture.
    images->working = {};
    auto error = start();
    EXPECT_EQ(errorCode(error), 3);
    EXPECT_EQ(errorText(error), "no displays and legacy XGetImage capture unavailable");
}

TEST_F(StreamerFixture, EncoderFailureIsCodeTwoAndCaptureFailureIsPassedOn) {
    ScreenStreamer::Parts parts;
    parts.displays = displays;
    parts.images = images;
    // No makeCaptureStream is set, because the encoder's failure must end the start before a
    // capture stream is needed. The encoder's own 3 shows up only in the text; the reported code
    // is the streamer's 2.
    parts.makeEncoder = [](const HevcEncoderSettings&) -> std::unique_ptr<HevcEncoder> {
        throw HevcEncoderError(3, "x265_encoder_open failed");
    };
    parts.clock = timers.clock();
    parts.timers = timers.timers();
    streamer = ScreenStreamer::create(std::move(parts));
    auto error = start();
    EXPECT_EQ(errorCode(error), 2);
    EXPECT_EQ(errorText(error), "libx265 encoder open failed: 3");

    streamer = makeStreamer();
    capture->failStart = true;
    error = start();
    EXPECT_EQ(errorText(error), "display went away");
}

TEST_F(StreamerFixture, MissingAccessIsReportedAtOnceAndAgainAfterFiveSilentSeconds) {
    images->accessible = false;
    images->working = {};
    ASSERT_EQ(start(), nullptr);
    EXPECT_EQ(permissionReports, 1);
    // Reaches the first check exactly. Without a single sample by then, the stream is given up for
    // screenshots.
    timers.advance(1.5, *streamer);
    EXPECT_TRUE(logged("0 capture frames in 1.5s — display stream dead; switching to screenshot-poll fallback"));
    EXPECT_TRUE(streamer->probe().polling);
    EXPECT_FALSE(streamer->probe().capturing);
    EXPECT_EQ(capture->stops, 1) << "the silent stream is stopped";
    // Brings the total to 5.5 s, past the 5 s check, which reports again as the screenshots gave
    // no picture either. The callback runs twice but the log line is written once.
    timers.advance(4.0, *streamer);
    EXPECT_EQ(permissionReports, 2);
    EXPECT_EQ(countLogged("screen capture not permitted: the X display refused a root-window image"), 1);
}

TEST_F(StreamerFixture, IdleSamplesKeepTheCaptureStreamAndHoldThePermissionReportOff) {
    ASSERT_EQ(start(), nullptr);
    sample(ScreenSample{ScreenSampleStatus::idle, nullptr, timers.now()});
    // Passes both the 1.5 s and the 5 s check. One idle sample is enough to prove the stream
    // alive, so neither the fallback nor the report follows.
    timers.advance(6.0, *streamer);
    auto p = streamer->probe();
    EXPECT_TRUE(p.capturing);
    EXPECT_FALSE(p.polling);
    EXPECT_EQ(permissionReports, 0);
    EXPECT_EQ(encoder->encodes(), 0u) << "idle samples carry no picture";
    EXPECT_TRUE(logged("capture frame #1: status=1 hasPixel=false"));
}

TEST_F(StreamerFixture, PollingEncodesTheFirstPictureAsKeyframeAndSkipsIdenticalOnes) {
    ASSERT_EQ(start({1, 640, 360, 30, 8000, true}), nullptr);
    timers.advance(1.5, *streamer);
    ASSERT_TRUE(encoder->waitEncodes(1));
    EXPECT_TRUE(logged("poll frame #1: 320x200 → 640x360"));
    // One-shot timers 0 and 1 are the 1.5 s and 5 s checks. The first cycle ends by scheduling the next
    // poll: a changed screen polls at the target rate.
    const std::size_t before = 3;
    auto pollTimer = timers.oneShot(2);
    ASSERT_NE(pollTimer, nullptr);
    EXPECT_NEAR(pollTimer->seconds, 1.0 / 30, 1e-6);
    // The same picture again: skipped as unchanged.
    timers.advance(pollTimer->seconds, *streamer);
    // The second cycle registers its next timer when it ends, so the appearance of timer 3 shows
    // that the poll is over and the counts below are settled.
    ASSERT_NE(timers.oneShot(before), nullptr);
    streamer->queue().sync([] {});
    auto p = streamer->probe();
    EXPECT_EQ(p.pollFrames, 2);
    EXPECT_EQ(p.stats.skippedUnchanged, 1);
    EXPECT_EQ(encoder->encodes(), 1u);
    {
        std::lock_guard lock(encoder->mutex);
        EXPECT_TRUE(encoder->keyframes[0]);
    }
}

TEST_F(StreamerFixture, APollThatGetsNoPictureWaitsOneIntervalAndNeverEncodes) {
    images->working = {};
    ASSERT_EQ(start({1, 640, 360, 20, 8000, true}), nullptr);
    timers.advance(1.5, *streamer);
    const std::size_t before = 2;  // after the 1.5 s and 5 s checks
    auto first = timers.oneShot(before);
    ASSERT_NE(first, nullptr);
    EXPECT_NEAR(first->seconds, 1.0 / 20, 1e-6);
    timers.advance(first->seconds, *streamer);
    // A further timer shows that polling goes on after an empty result instead of ending.
    ASSERT_NE(timers.oneShot(before + 1), nullptr);
    EXPECT_EQ(encoder->encodes(), 0u);
    EXPECT_EQ(streamer->probe().pollFrames, 0);
}

TEST_F(StreamerFixture, StillScreenGetsTickerKeyframesEveryTwoSecondsAndOnRequest) {
    ASSERT_EQ(start(), nullptr);
    sample(complete(1));
    // Keyframes fall due at about 2 s and 4 s. Re-offers every 0.25 s make about 17 in 4.4 s; less
    // the two that become keyframes, some 15 are skipped, inside the bounds below.
    timers.advance(4.4, *streamer);
    auto p = streamer->probe();
    EXPECT_EQ(p.stats.keyframes, 3) << "the first picture, then one every 2 s";
    EXPECT_EQ(p.stats.encoded, 3);
    EXPECT_GT(p.stats.skippedUnchanged, 10);
    EXPECT_LT(p.stats.skippedUnchanged, 20) << "re-offered every 0.25 s, not every tick";

    streamer->requestKeyframe();
    streamer->queue().sync([] {});
    timers.advance(0.26, *streamer);
    EXPECT_EQ(streamer->probe().stats.keyframes, 4) << "a requested keyframe goes out within 0.25 s";
}

TEST_F(StreamerFixture, BusyLinkSkipsAndTheTickerCatchesUpOnceItDrains) {
    auto link = std::make_shared<FakeLink>();
    link->paces = true;
    streamer->attach(link, nullptr);
    ASSERT_EQ(start(), nullptr);
    sample(complete(1));  // keyframe: never skipped
    link->busy = true;
    sample(complete(2));
    EXPECT_EQ(streamer->probe().stats.skippedBusy, 1);
    EXPECT_EQ(frames.count(), 1u);
    link->busy = false;
    // Longer than one frame time at 30 fps, about 0.033 s, so at least one tick falls in it.
    timers.advance(0.05, *streamer);
    EXPECT_EQ(frames.count(), 2u) << "the pending picture is encoded at the next tick";
}

TEST_F(StreamerFixture, SamplesThatArriveWhileTheQueueIsBusyCollapseToTheNewest) {
    ASSERT_EQ(start(), nullptr);
    sample(complete(1));
    std::promise<void> release;
    auto released = release.get_future().share();
    // Holds the streamer's queue until release is set, so the samples below meet in the slot.
    streamer->queue().post([released] { released.wait(); });  // the encoder is busy
    // Delivered directly, because the sample helper would wait for the blocked queue and never
    // return. Picture 3 replaces picture 2, and the idle sample after it does not push it out.
    ASSERT_TRUE(deliver(*capture, complete(2)));
    ASSERT_TRUE(deliver(*capture, complete(3)));
    ASSERT_TRUE(deliver(*capture, ScreenSample{ScreenSampleStatus::idle, nullptr, timers.now()}));
    release.set_value();
    streamer->queue().sync([] {});
    EXPECT_EQ(encoder->encodes(), 2u) << "the first picture and only the newest of the three";
    EXPECT_EQ(streamer->probe().captureFrames, 4) << "every sample still counts as delivered";
}

TEST_F(StreamerFixture, PresentationTimesMoveForwardAndStaleOnesAreReplaced) {
    ASSERT_EQ(start(), nullptr);
    // The clock stands still at 1000 and both samples are stamped 997. The first goes out as 1000;
    // the second would get 1000 too and is moved to 1000.001 to stay in order.
    sample(complete(1, 3.0));  // stamped 3 s before its arrival
    sample(complete(2, 3.0));
    std::lock_guard lock(encoder->mutex);
    ASSERT_EQ(encoder->pts.size(), 2u);
    EXPECT_NEAR(encoder->pts[0], timers.now(), 1e-9) << "replaced by the arrival time";
    EXPECT_NEAR(encoder->pts[1], encoder->pts[0] + 0.001, 1e-9) << "never behind the previous one";
}

TEST_F(StreamerFixture, OversizedAccessUnitIsDroppedWithKeyframeRequestAndLowerBitrate) {
    auto stats = std::make_shared<VideoPipelineStats>();
    streamer->attach(nullptr, stats);
    ASSERT_EQ(start(), nullptr);
    // The limit is 10000 bytes, set in makeStreamer. The unit is encoded but not sent, and later
    // pictures could refer to it, so the next one has to be a keyframe.
    encoder->unitBytes = 40000;  // four times the limit
    sample(complete(1));
    EXPECT_EQ(frames.count(), 0u);
    auto p = streamer->probe();
    EXPECT_EQ(p.currentKbps, 1000);  // 8000 * 0.5 * 10000 / 40000
    {
        std::lock_guard lock(encoder->mutex);
        ASSERT_FALSE(encoder->bitrates.empty());
        EXPECT_EQ(encoder->bitrates.back(), 1000);
    }
    EXPECT_TRUE(logged("exceeds the frame limit"));
    encoder->unitBytes = 500;
    sample(complete(2));
    ASSERT_EQ(frames.count(), 1u);
    EXPECT_TRUE(frames.sent[0].second) << "the next picture is a keyframe";
}

TEST_F(StreamerFixture, BitrateCutIsReportedOnlyWhenTheEncoderRunsAtTheNewRate) {
    auto link = std::make_shared<FakeLink>();
    double statsNow = 0;
    // The statistics run on their own hand-set clock, separate from the streamer's manual timers.
    auto stats = std::make_shared<VideoPipelineStats>(2000, [&statsNow] { return statsNow; });
    streamer->attach(link, stats);
    ASSERT_EQ(start(), nullptr);
    encoder->honourBitrate = false;  // the encoder says yes but keeps its old rate
    link->pressure = true;
    // Each picture has a different value, so none is passed over as unchanged while the pressure
    // lasts.
    for (int i = 0; i < 6; ++i) sample(complete(static_cast<uint8_t>(i)));
    EXPECT_TRUE(logged("adaptive bitrate → 5600 kbps (pressure="));
    EXPECT_TRUE(logged(", set failed)"));
    statsNow = 1;
    stats->recordSent(0);
    EXPECT_EQ(stats->report(0).kbps, 8000) << "statistics keep the rate really in force";

    encoder->honourBitrate = true;
    timers.advance(1.0, *streamer);
    sample(complete(9));
    // The figures fit a cut to 0.7 of the last target: 8000 gives 5600, and 5600 * 0.7 falls just
    // under 3920 in floating point and is truncated to 3919. The cut starts from 5600 although the
    // encoder still ran at 8000.
    EXPECT_TRUE(logged("adaptive bitrate → 3919 kbps"));
    EXPECT_EQ(stats->report(0).kbps, 3919);
}

TEST_F(StreamerFixture, StopRightAfterStartLeavesNothingRunning) {
    ASSERT_EQ(start(), nullptr);
    streamer->stop();
    streamer->queue().sync([] {});
    EXPECT_EQ(capture->stops, 1);
    EXPECT_FALSE(deliver(*capture, complete(1)));
    // Runs past the times of the 1.5 s and 5 s checks, either of which would switch to polling or
    // report if it were still active.
    timers.advance(6.0, *streamer);
    auto p = streamer->probe();
    EXPECT_FALSE(p.polling);
    EXPECT_FALSE(p.tickerRunning);
    EXPECT_FALSE(p.hasEncoder);
    EXPECT_EQ(permissionReports, 0);
    EXPECT_FALSE(logged("0 capture frames"));
}

TEST_F(StreamerFixture, StopDuringTheRetriesEndsTheStartWithoutReviving) {
    // The second listing would find a display, so only the stop can keep capture from starting.
    // The fixture's start helper is not used, as it would move time through the retry before the
    // test could stop it.
    displays->emptyAnswers = 1;
    std::promise<std::exception_ptr> done;
    streamer->start({}, [&](std::exception_ptr e) { done.set_value(e); });
    streamer->queue().sync([] {});
    streamer->stop();
    streamer->queue().sync([] {});
    // The moment the pending retry was due. The callback must still be called, with
    // StartCancelled, so that a caller waiting for the start is not left hanging.
    timers.advance(0.5, *streamer);
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    auto error = future.get();
    ASSERT_NE(error, nullptr);
    EXPECT_THROW(std::rethrow_exception(error), ScreenStreamer::StartCancelled);
    EXPECT_EQ(capture->created, 0);
    EXPECT_FALSE(streamer->probe().hasEncoder);
}

TEST_F(StreamerFixture, SamplesFromAStoppedStreamAreDropped) {
    ASSERT_EQ(start(), nullptr);
    std::function<void(const ScreenSample&)> handler;
    {
        std::lock_guard lock(capture->mutex);
        // Copied while the stream runs, because stop clears the pointer and deliver would then
        // refuse the sample before it reached the streamer.
        handler = capture->stream->onSample;
    }
    streamer->stop();
    handler(complete(1));  // a late sample from the capture thread
    streamer->queue().sync([] {});
    EXPECT_EQ(frames.count(), 0u);
    EXPECT_EQ(encoder->encodes(), 0u);
}

}  // namespace
}  // namespace kestrune
