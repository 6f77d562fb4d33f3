#pragma once

#include "platform/DesktopPoint.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// The image of a cursor: premultiplied ARGB pixels (0xAARRGGBB), row by row, with its hot spot, and the
// name the desktop gave the cursor (empty when unnamed). Sizes are in points.
struct CursorImage {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<uint32_t> argb;
    std::string name;
    uint64_t serial = 0;  // changes whenever the desktop's cursor changes; 0 when unknown
};

// The pointer and the cursor shown. Calls come from one queue at a time.
class CursorSource {
public:
    virtual ~CursorSource() = default;
    // Where the pointer is, or nothing when it cannot be read.
    virtual std::optional<DesktopPoint> pointerLocation() = 0;
    // The cursor showing now, or nullptr when it cannot be read. The same image object comes back
    // until the cursor changes, so a caller can compare serials (or pointers) cheaply.
    virtual std::shared_ptr<const CursorImage> currentCursor() = 0;
};

}  // namespace kestrune
