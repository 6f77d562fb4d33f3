#pragma once

#include "core/Server/SessionServer.h"
#include "core/Media/SessionMedia.h"
#include "platform/Runtime/LogHook.h"

#include <memory>
#include <string>

namespace kestrune {

// Session media over the real desktop: X11 displays, capture stream, screenshots and cursor, libx265 for
// the screen, PulseAudio and our AAC-ELD encoder for system audio, PulseAudio playback for the phone's
// microphone.
struct DesktopMedia {
    struct Options {
        std::string displayName;  // "" means $DISPLAY
        int encoderThreads = 0;   // 0 lets the encoder choose
        bool audio = true;        // system audio and microphone
    };

    // The cursor emitters tick on this queue (the application's main queue in the app).
    std::shared_ptr<SerialQueue> cursorQueue;
    SessionMedia::Parts parts;

    static DesktopMedia make(const Options& options, LogHook log);

    // Plugs the media into a server's parts. The media's owner queue is the server's, known only once
    // the server exists: the caller fills `server` in after SessionServer::create.
    void plugInto(SessionServer::Parts& serverParts, std::shared_ptr<std::weak_ptr<SessionServer>> server,
                  LogHook log) const;
};

}  // namespace kestrune
