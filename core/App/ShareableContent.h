#pragma once

#include "platform/Video/DisplayListing.h"

#include <cstdint>
#include <vector>

namespace kestrune {

// A top-level window of the desktop, as the capture self-test picks one to capture.
struct ShareableWindow {
    uint64_t id = 0;  // the window system's id of the window
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const ShareableWindow&) const = default;
};

// What there is to capture: the displays in id order and the top-level windows, front to back (shown or not).
struct ShareableContent {
    std::vector<DisplayDescription> displays;
    std::vector<ShareableWindow> windows;
};

}  // namespace kestrune
