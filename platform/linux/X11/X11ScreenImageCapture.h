#pragma once

#include "platform/Video/DisplayListing.h"
#include "platform/Video/ScreenImageCapture.h"

#include <memory>
#include <mutex>
#include <string>

namespace kestrune {

class PixelBuffer;
class PixelBufferPool;
class X11Connection;

// Screenshots of a display with XGetImage on a connection of its own, into pooled BGRA buffers.
// Thread-safe (one request at a time).
class X11ScreenImageCapture final : public ScreenImageCapture {
public:
    explicit X11ScreenImageCapture(std::string displayName = {});
    ~X11ScreenImageCapture() override;

    PixelBufferRef capture(int64_t displayId) override;
    // The X display opens and a root XGetImage works.
    bool captureAccessible() override;

    // Reads the rectangle of `display` into `into` (same size) with XGetImage. False when the server
    // refuses (rectangle outside the screen, connection lost) or the format is not 32 bits per pixel.
    static bool read(X11Connection& connection, const DisplayDescription& display, PixelBuffer& into);
    // The same for the rectangle `area` of another drawable (a window or pixmap) of that connection.
    static bool read(X11Connection& connection, unsigned long drawable, const DisplayDescription& area,
                     PixelBuffer& into);

private:
    bool ensureConnection();

    std::string displayName_;
    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<PixelBufferPool> pool_;
    int poolWidth_ = 0;
    int poolHeight_ = 0;
};

}  // namespace kestrune
