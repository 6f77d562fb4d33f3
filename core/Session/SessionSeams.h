#pragma once

#include "core/Frame.h"
#include "core/MessageSending.h"

namespace kestrune {

// What a session needs of its secure channel: sending, ending the connection, and switching the
// video send gate to acknowledgement mode. The secure channel provides it.
class SessionChannel : public MessageSending {
public:
    // Cancels the connection; idempotent.
    virtual void cancel() = 0;
    // Switches the channel's video send gate to the phone's acknowledgement window.
    virtual void enableVideoAckWindow(int limit, double staleAfterSeconds) = 0;
};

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

// The session's receiver of incoming files.
class FileReceiving {
public:
    virtual ~FileReceiving() = default;
    // Drops every incoming transfer without replying.
    virtual void stop() = 0;
};

}  // namespace kestrune
