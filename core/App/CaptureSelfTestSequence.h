#pragma once

#include "core/App/ShareableContent.h"
#include "core/Media/Video/ScreenStreamer.h"
#include "platform/Runtime/HostClock.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Video/DesktopPoint.h"
#include "platform/Video/ScreenCaptureStream.h"
#include "platform/Video/ScreenImageCapture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrune {

// The steps of the capture self-test, one after another, each ending in one trace line:
//   the preflight (screen access, event posting), the displays,
//   A one screenshot of the first display,
//   B a capture stream with stock settings per display, C one with the production settings,
//   D one of the first window wider than 300 points (no line when there is none),
//   E a stream that reads every picture with XGetImage, its callbacks counted by status,
//   F screenshot polling, G the production screen streamer,
// and then waits for the screen-damage companion, which runs from step A for `damageSeconds`. A failing step
// writes its FAILED line and the next step runs; only a content failure or no display end the run early,
// before any stream or damage starts. Every stream and the streamer are stopped before their line.
//
// run() blocks its caller (a thread of the caller's own) until the end; cancel() from any thread cuts every
// remaining wait short. The trace hook is called from that thread and from capture threads.
class CaptureSelfTestSequence {
public:
    struct Parts {
        std::function<bool()> screenAccess;  // the display opens and a root picture can be read
        std::function<bool()> eventPosting;  // input events can be posted
        // The displays and windows; nothing when they cannot be listed.
        std::function<std::optional<ShareableContent>()> content;
        std::shared_ptr<ScreenImageCapture> images;
        std::function<std::unique_ptr<ScreenCaptureStream>()> makeStream;                      // B, C
        std::function<std::unique_ptr<ScreenCaptureStream>(uint64_t window)> makeWindowStream;  // D
        std::function<std::unique_ptr<ScreenCaptureStream>()> makeImageStream;                 // E
        std::function<std::shared_ptr<ScreenStreamer>()> makeStreamer;                         // G
        // Starts the screen damage for `seconds` with the pointer circling `centre`; calls `ended` (from any
        // thread) once it has ended.
        std::function<void(double seconds, DesktopPoint centre, std::function<void()> ended)> startDamage;
        Clock clock = monotonicSeconds;
    };

    struct Timing {
        double streamSeconds = 4;    // B, C, D
        double imageStreamSeconds = 3;  // E
        int pollSeconds = 3;         // F
        double streamerSeconds = 6;  // G
        double damageSeconds = 45;
    };

    static constexpr int64_t productionWidth = 1280;
    static constexpr int64_t productionHeight = 832;
    static constexpr int productionFps = 30;
    static constexpr int64_t productionKbps = 4000;
    static constexpr int32_t minWindowWidth = 300;  // D captures the first window wider than this

    CaptureSelfTestSequence(Parts parts, LogHook trace, Timing timing);
    CaptureSelfTestSequence(Parts parts, LogHook trace) : CaptureSelfTestSequence(std::move(parts), std::move(trace), Timing{}) {}
    ~CaptureSelfTestSequence();

    CaptureSelfTestSequence(const CaptureSelfTestSequence&) = delete;
    CaptureSelfTestSequence& operator=(const CaptureSelfTestSequence&) = delete;

    void run();
    void cancel();

private:
    struct Waits;

    void line(const std::string& text) const { emitLog(trace_, text); }
    void sleep(double seconds) const;
    bool cancelled() const;

    void screenshot(const DisplayDescription& display);
    void stream(const std::string& label, std::unique_ptr<ScreenCaptureStream> stream,
                const ScreenCaptureSettings& settings);
    void imageStream(const DisplayDescription& display);
    void poll(const DisplayDescription& display);
    void streamer(const DisplayDescription& display);

    Parts parts_;
    LogHook trace_;
    Timing timing_;
    std::shared_ptr<Waits> waits_;  // shared with callbacks that may come late
};

}  // namespace kestrune
