#pragma once

#include "core/Protocol/MessageSending.h"

namespace kestrune {

// What a session needs of its secure channel: sending, ending the connection, and switching the
// video send gate to acknowledgement mode. The secure channel provides it.
class SessionChannel : public MessageSending {
public:
    // Cancels the connection; idempotent.
    virtual void cancel() = 0;
    // Switches the channel's video send gate to the phone's acknowledgement window.
    virtual void enableVideoAckWindow(int limit, double staleAfterSeconds) = 0;
    // Reads nothing more from the phone, once the frames at hand are handled, until as many
    // resumeReceiving calls have come: a consumer that falls behind holds the connection, and TCP slows
    // the phone down instead of memory growing. pauseReceiving runs on the channel's queue;
    // resumeReceiving may be called from any thread.
    virtual void pauseReceiving() = 0;
    virtual void resumeReceiving() = 0;
};

}  // namespace kestrune
