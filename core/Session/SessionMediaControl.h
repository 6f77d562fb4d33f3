#pragma once

#include "core/Protocol/Frame.h"

namespace kestrune {

// The session's media pipelines (video, cursor, audio, microphone), as the session and the server
// drive them.
class SessionMediaControl {
public:
    virtual ~SessionMediaControl() = default;
    virtual void markClosed() = 0;
    virtual void stopVideo() = 0;
    virtual void stopAudio() = 0;
    // A media frame received from the phone (microphone audio).
    virtual void receive(const Frame& frame) = 0;
};

}  // namespace kestrune
