#pragma once

#include "core/App/CaptureSelfTestSequence.h"
#include "platform/Input/InputEventPosting.h"

#include <memory>

namespace kestrune::tray {

// The X11 pieces the capture self-test runs on, made as the desktop makes them for sharing: the display and
// window listing, the capture streams (a display, a window, every picture by XGetImage), screenshots, the
// production screen streamer, and XTest for the circling pointer. The damage companion is the caller's.
struct SelfTestDesktop {
    CaptureSelfTestSequence::Parts parts;
    std::shared_ptr<InputEventPosting> pointer;
};

SelfTestDesktop makeSelfTestDesktop();

}  // namespace kestrune::tray
