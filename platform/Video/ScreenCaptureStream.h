#pragma once

#include "platform/Video/PixelBuffer.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrune {

// What a capture sample carries, as a platform capture stream reports it.
enum class ScreenSampleStatus {
    complete,  // a new picture of the display
    idle,      // nothing changed since the last sample; no picture
};

struct ScreenSample {
    ScreenSampleStatus status = ScreenSampleStatus::idle;
    PixelBufferRef pixels;           // set for complete samples only
    double presentationTime = 0.0;   // host media clock (monotonicSeconds) when the picture was taken
};

struct ScreenCaptureSettings {
    int64_t displayId = 1;  // a display id of the DisplayListing
    int fps = 30;           // pictures per second at most; samples of either kind come at this pace
};

class ScreenCaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A live capture of one display. Samples arrive on the stream's own thread, at most `fps` a second:
// a complete sample as soon as the display changes (no sooner than 1/fps after the previous picture),
// and an idle sample whenever a whole interval passed without change. The picture in a sample stays valid
// while its reference is held; holding many references makes the stream skip pictures.
class ScreenCaptureStream {
public:
    virtual ~ScreenCaptureStream() = default;

    std::function<void(const ScreenSample&)> onSample;
    // The stream stopped by itself (display gone, connection lost); called at most once, on the stream's
    // thread, with a description of the cause. No sample follows.
    std::function<void(std::string_view)> onStopped;

    // Starts capturing; throws ScreenCaptureError when the display cannot be captured. Set the callbacks
    // before. A stream is started at most once.
    virtual void start(const ScreenCaptureSettings& settings) = 0;
    // Stops and waits for the capture thread: no callback runs once stop() has returned (when called from
    // inside a callback, it returns at once and the thread ends after that callback). Idempotent.
    virtual void stop() = 0;
};

}  // namespace kestrune
