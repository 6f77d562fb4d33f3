/*
 * Creates the Linux desktop first, since the server is built on it, and gives the same log hook to
 * the desktop, the server and, with audio on, the audio classes.
 */
#include "app/wiring/DesktopServer.h"

#include "core/Media/Audio/AudioStreamer.h"
#include "core/Media/Audio/MicPlayer.h"

namespace kestrune {

DesktopServer DesktopServer::make(const Options& options, LogHook log) {
    DesktopServer made;
    made.desktop = std::make_shared<LinuxDesktopEnvironment>(options.desktop, log);
    if (options.desktop.audio) {
        AudioStreamer::setLog(log);
        MicPlayer::setLog(log);
    }
    made.server = SessionServer::create(made.desktop, options.server);
    made.server->setLog(std::move(log));
    return made;
}

}  // namespace kestrune
