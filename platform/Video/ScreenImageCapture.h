#pragma once

#include "platform/Video/PixelBuffer.h"

#include <cstdint>
#include <optional>

namespace kestrune {

// One-shot pictures of a display: the screenshot polling fallback and the legacy display image.
class ScreenImageCapture {
public:
    virtual ~ScreenImageCapture() = default;

    // A picture of the whole display with this id, or nothing when the display does not exist or
    // cannot be read. Safe to call from any thread.
    virtual PixelBufferRef capture(int64_t displayId) = 0;

    // Whether the screen can be captured at all (the screen-capture permission probe).
    virtual bool captureAccessible() = 0;
};

}  // namespace kestrune
