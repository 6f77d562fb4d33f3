#pragma once

#include "core/Media/Video/IdleTicker.h"
#include "core/Media/Video/PacedEncoder.h"
#include "core/Media/Video/PacingStats.h"
#include "core/Media/Video/ScreenshotPoller.h"
#include "platform/Runtime/HostClock.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Runtime/SerialQueue.h"
#include "platform/Video/DisplayListing.h"
#include "platform/Video/HevcEncoder.h"
#include "platform/Video/PixelBuffer.h"
#include "platform/Video/ScreenCaptureStream.h"
#include "platform/Video/ScreenImageCapture.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

class VideoLinkFeedback;
class VideoPipelineStats;

// Turns one display into a live HEVC stream for one video request: a capture stream paced at the
// requested rate (with an idle re-encode ticker so keyframes go out while the screen stands still),
// screenshot polling when the capture stream stays silent, pacing against the link, adaptive bitrate.
// The streamer starts capture, picks the display and watches that pictures arrive; the pieces beside it
// do the rest: SampleSlot (samples from the capture thread), IdleTicker, PacedEncoder, ScreenshotPoller.
//
// One streamer serves one start and one stop. Every field is owned by its serial queue
// "com.kestrune.screenstream"; start, stop, requestKeyframe and attach may be called from any thread.
// onFrame, onError, onPermissionMissing and onEncoderNotice are called from the streamer's own threads.
class ScreenStreamer : public std::enable_shared_from_this<ScreenStreamer> {
public:
    // One video request.
    struct Config {
        int64_t displayId = 1;
        int64_t w = 0;
        int64_t h = 0;
        int64_t fps = 30;
        int64_t bitrateKbps = 8000;
        bool lowLatency = true;
        bool operator==(const Config&) const = default;
    };

    // The range of a request the streamer serves; VideoRequestRule brings a phone's request into it.
    static constexpr int64_t minSide = 64;
    static constexpr int64_t maxSide = 4096;
    static constexpr int64_t minFps = 1;
    static constexpr int64_t maxFps = 60;
    static constexpr int64_t minKbps = 100;
    static constexpr int64_t maxKbps = 100000;

    static constexpr const char* errorDomain = "Kestrune.ScreenStreamer";
    static constexpr int errorNoDisplays = 1;
    static constexpr int errorEncoder = 2;
    static constexpr int errorLegacyUnavailable = 3;

    // The start ended because the streamer was stopped before capture ran.
    class StartCancelled : public std::runtime_error {
    public:
        StartCancelled() : std::runtime_error("screen streamer stopped before its start completed") {}
    };

    // Timers of the streamer; tasks may run on any thread (the streamer hops to its queue). The default
    // uses the streamer's queue.
    struct Timers {
        std::function<std::shared_ptr<Cancellable>(double seconds, SerialQueue::Task)> after;
        std::function<std::shared_ptr<Cancellable>(double interval, SerialQueue::Task)> every;
    };

    // What the streamer captures and encodes with; the application (or a test) chooses them.
    struct Parts {
        std::shared_ptr<DisplayListing> displays;
        std::function<std::unique_ptr<ScreenCaptureStream>()> makeCaptureStream;
        std::shared_ptr<ScreenImageCapture> images;  // screenshots, legacy pictures, the access probe
        HevcEncoderFactory makeEncoder;
        Clock clock = monotonicSeconds;
        Timers timers;
        // Larger access units are never sent (the largest frame body a reader accepts).
        std::size_t maxAccessUnitBytes = 4194294;
    };

    // encoded bytes (valid during the call), keyframe flag, presentation time in milliseconds.
    using FrameHandler = std::function<void(std::span<const uint8_t>, bool keyframe, double ptsMs)>;
    // nullptr on success; otherwise the error (PlatformError of errorDomain, ScreenCaptureError, StartCancelled).
    using StartCompletion = std::function<void(std::exception_ptr)>;

    static std::shared_ptr<ScreenStreamer> create(Parts parts);
    ~ScreenStreamer();

    ScreenStreamer(const ScreenStreamer&) = delete;
    ScreenStreamer& operator=(const ScreenStreamer&) = delete;

    // Set before start.
    FrameHandler onFrame;
    std::function<void(std::string_view)> onError;
    std::function<void()> onPermissionMissing;
    // The encoder changed how it runs (e.g. its parallelism); one line for the session's log.
    std::function<void(std::string_view)> onEncoderNotice;

    // Starts capturing on the queue; the completion runs on the queue once capture runs (or polling is
    // scheduled on the legacy path) or the start failed.
    void start(const Config& config, StartCompletion completion);
    // Ends everything and returns once it has ended: no frame is delivered after it. Called on the
    // streamer's own queue it ends at once; never call it from a capture callback. A streamer stopped never
    // starts again.
    void stop();
    void requestKeyframe();
    // The channel's send gate and statistics (either may be null); held weakly, never past stop().
    void attach(std::shared_ptr<VideoLinkFeedback> link, std::shared_ptr<VideoPipelineStats> stats);

    // The log of every streamer. Thread-safe.
    static void setLog(LogHook hook);

    // The display to capture among a listing, or nullptr; logs when it is not the requested one.
    static const DisplayDescription* pickDisplay(const std::vector<DisplayDescription>& displays, int64_t requested);

    SerialQueue& queue() { return *queue_; }

    // For tests, on the queue: what the streamer is doing.
    struct Probe {
        int64_t generation = 0;
        int64_t captureFrames = 0;  // samples the capture stream delivered
        int64_t pollFrames = 0;
        bool capturing = false;  // a capture stream runs
        bool polling = false;
        bool tickerRunning = false;
        bool hasEncoder = false;
        int64_t currentKbps = 0;
        PacingStats stats;
    };
    Probe probe();

private:
    explicit ScreenStreamer(Parts parts);

    std::shared_ptr<Cancellable> after(double seconds, std::function<void(ScreenStreamer&)> task);
    std::shared_ptr<Cancellable> every(double interval, std::function<void(ScreenStreamer&)> task);

    void attemptStart(const Config& config, int attempt, const StartCompletion& completion);
    void continueStart(const Config& config, const std::vector<DisplayDescription>& displays,
                       const StartCompletion& completion);
    // The start when the listing has no display: screenshots of the first display that gives one.
    void startLegacyPolling(const Config& config, int64_t gen, const StartCompletion& completion);
    void startCaptureStream(const Config& config, const DisplayDescription& display, int fps, int64_t gen,
                            const StartCompletion& completion);
    void checkStreamAlive(int64_t gen);
    void checkAnyFrames(int64_t gen);
    void handleSample(const ScreenSample& sample, int64_t gen);
    void handleStreamStopped(std::string_view reason);
    void idleTick();

    // Stops the capture stream and polls screenshots in its place.
    void beginPolling(const Config& config, ScreenshotPoller::Capture capture);

    void teardown();
    static void log(std::string_view line);

    Parts parts_;
    std::unique_ptr<SerialQueue> queue_;
    std::atomic<bool> stopped_{false};

    std::unique_ptr<ScreenCaptureStream> stream_;
    int64_t captureFrames_ = 0;
    int64_t generation_ = 0;
    std::optional<int64_t> pollDisplay_;
    PacedEncoder encoder_;
    IdleTicker ticker_;
    ScreenshotPoller poller_;
    std::vector<std::shared_ptr<Cancellable>> checks_;
    std::shared_ptr<Cancellable> retry_;
    std::optional<Config> startConfig_;
};

}  // namespace kestrune
