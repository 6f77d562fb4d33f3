/*
 * Builds the session media parts for an X11 and PulseAudio desktop and hooks them into a server.
 * make() creates the display listing, screenshots, cursor source and encoder factory once and
 * captures them in closures, so sessions share them while each call makes a new streamer, capture
 * stream or emitter. plugInto() copies the parts, adds the hop to the server's queue and gives the
 * server a factory for its media. Tasks posted while the shared weak pointer is empty are dropped,
 * so it must be filled before media runs.
 */
#include "app/wiring/DesktopMedia.h"

#include "core/Media/Audio/AudioStreamer.h"
#include "core/Media/Audio/MicPlayer.h"
#include "core/Media/Cursor/CursorEmitter.h"
#include "core/Media/MediaMessageHandler.h"
#include "platform/Audio/AacEld/AacEldEncoder.h"
#include "platform/Video/X265HevcEncoder.h"
#include "platform/linux/Pulse/PulsePcmPlayback.h"
#include "platform/linux/Pulse/PulseSystemAudioCapture.h"
#include "platform/linux/X11/X11CaptureStream.h"
#include "platform/linux/X11/X11CursorSource.h"
#include "platform/linux/X11/X11DisplayListing.h"
#include "platform/linux/X11/X11ScreenImageCapture.h"

namespace kestrune {

DesktopMedia DesktopMedia::make(const Options& options, LogHook log) {
    DesktopMedia desktop;
    // Copied because the stream factories below outlive `options`.
    const std::string displayName = options.displayName;
    desktop.cursorQueue = std::make_shared<SerialQueue>("com.kestrune.cursor");
    auto displays = std::make_shared<X11DisplayListing>(displayName);
    auto images = std::make_shared<X11ScreenImageCapture>(displayName);
    auto cursor = std::make_shared<X11CursorSource>(displayName);
    X265Threading threading;
    threading.poolThreads = options.encoderThreads;
    auto encoderFactory = X265HevcEncoder::factory(threading);

    desktop.parts.displays = displays;
    desktop.parts.log = log;
    desktop.parts.cursorQueue = desktop.cursorQueue;
    desktop.parts.makeStreamer = [displays, images, encoderFactory, displayName] {
        ScreenStreamer::Parts parts;
        parts.displays = displays;
        parts.images = images;
        parts.makeEncoder = encoderFactory;
        parts.makeCaptureStream = [displayName]() -> std::unique_ptr<ScreenCaptureStream> {
            return std::make_unique<X11CaptureStream>(displayName);
        };
        return ScreenStreamer::create(std::move(parts));
    };
    desktop.parts.makeCursorEmitter = [cursor, displays](const ScreenStreamer::Config& config,
                                                         std::shared_ptr<CursorSequence> sequence,
                                                         std::weak_ptr<MessageSending> sender) {
        return CursorEmitter::live(config.displayId, config.w, config.h, std::move(sequence), std::move(sender),
                                   cursor, displays);
    };
    // With audio off neither audio factory is set. The log hooks are set on the classes, not on
    // instances, so they go in before a factory can run.
    if (options.audio) {
        AudioStreamer::setLog(log);
        MicPlayer::setLog(log);
        desktop.parts.makeAudioStreamer = [log] {
            return std::make_shared<AudioStreamer>(PulseSystemAudioCapture::factory(log),
                                                   [](int kbps) { return makeAacEldEncoder(kbps); });
        };
        desktop.parts.makeMicPlayer = [] { return std::make_unique<MicPlayer>(PulsePcmPlayback::factory()); };
    }
    return desktop;
}

void DesktopMedia::plugInto(SessionServer::Parts& serverParts, std::shared_ptr<std::weak_ptr<SessionServer>> server,
                            LogHook log) const {
    // A copy, since this method is const and the owner queue differs from server to server.
    SessionMedia::Parts media = parts;
    // The server's parts end up holding this closure, so a strong pointer to the server would form
    // a cycle and keep it alive for good.
    media.runOnOwner = [server](SerialQueue::Task task) {
        if (auto s = server->lock()) s->queue().post(std::move(task));
    };
    // The channel is not used: each session's media is created from the same parts.
    serverParts.makeMedia = [media](const std::shared_ptr<SecureChannel>&) -> std::shared_ptr<SessionMediaControl> {
        return SessionMedia::create(media);
    };
    serverParts.mediaHandler = std::make_shared<MediaMessageHandler>(std::move(log));
}

}  // namespace kestrune
