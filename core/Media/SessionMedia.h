#pragma once

#include "core/Channel/SessionChannel.h"
#include "core/Media/Cursor/CursorSequence.h"
#include "core/Media/Video/ScreenStreamer.h"
#include "core/Media/Video/VideoStatsEmitter.h"
#include "core/Protocol/Frame.h"
#include "core/Session/FileReceiving.h"
#include "core/Session/SessionMediaControl.h"
#include "platform/DesktopEnvironment.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Runtime/SerialQueue.h"
#include "platform/Video/DisplayListing.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrune {

class AudioStreamer;
class CursorEmitter;
class MessageSending;
class MicPlayer;
class SecureChannel;

// The media of one phone session: the screen streamer with its cursor stream and once-a-second video
// statistics, the system audio, and the phone's microphone. startVideo, stopVideo, startAudio, stopAudio,
// receive and requestKeyframe run on the session server's queue, which owns the fields. Frames of a
// streamer that is no longer the current one, and audio starts that finish after a newer request or the
// session's end, are dropped.
class SessionMedia final : public SessionMediaControl, public std::enable_shared_from_this<SessionMedia> {
public:
    // What the media of every session of a server shares besides the desktop.
    struct Options {
        std::shared_ptr<SerialQueue> cursorQueue;  // where cursor emitters tick; none: no cursor stream
        // Runs a task on the queue that owns the media (the session server's).
        std::function<void(SerialQueue::Task)> runOnOwner;
        LogHook log;
    };

    // Media over the desktop's pieces: video needs its displays and its encoder, the cursor stream its
    // cursor source, system audio its capture and audio encoder, the microphone its playback. A request
    // for what the desktop lacks gets an error; microphone frames without playback are dropped.
    static std::shared_ptr<SessionMedia> create(std::shared_ptr<DesktopEnvironment> desktop, Options options);
    ~SessionMedia() override;

    SessionMedia(const SessionMedia&) = delete;
    SessionMedia& operator=(const SessionMedia&) = delete;

    // A `videoConfig`: on true replaces the streamer, the cursor stream and the statistics with new ones;
    // on false stops them. The request is brought into the range the streamer serves (VideoRequestRule);
    // one that cannot stream at all, and a start that fails, get `error` "videoFailed".
    void startVideo(const ScreenStreamer::Config& config, bool on, const std::shared_ptr<SecureChannel>& channel);
    void stopVideo() override;
    // An `audioConfig`: restarts or stops system audio; a start still current when it completes is
    // answered with `audioConfig`.
    void startAudio(bool on, int64_t bitrateKbps, bool muteLocal, const std::shared_ptr<SecureChannel>& channel);
    void stopAudio() override;
    void receive(const Frame& frame) override;
    void markClosed() override { closed_ = true; }
    // The phone's keyframe request; nothing without a streamer.
    void requestKeyframe();

    // Server queue only.
    const std::shared_ptr<ScreenStreamer>& streamer() const { return streamer_; }
    const std::shared_ptr<CursorSequence>& cursorSequence() const { return cursorSequence_; }
    bool statsRunning() const { return statsEmitter_->isRunning(); }
    bool cursorRunning() const { return cursorEmitter_ != nullptr; }
    std::shared_ptr<AudioStreamer> audioStreamer() const;
    bool micPlaying() const { return micPlayer_ != nullptr; }

    // What the phone is told when the display refuses screen capture.
    static const char* const screenCaptureDeniedDetail;

private:
    SessionMedia(std::shared_ptr<DesktopEnvironment> desktop, Options options);
    void log(const std::string& line) const { emitLog(options_.log, line); }
    void startCursor(const ScreenStreamer::Config& config, const std::shared_ptr<SecureChannel>& channel);
    void stopCursor();
    void runOnOwner(SerialQueue::Task task) const;
    std::shared_ptr<ScreenStreamer> makeStreamer() const;

    const std::shared_ptr<DesktopEnvironment> desktop_;
    const Options options_;
    const std::shared_ptr<DisplayListing> displays_;  // what the streamer and the cursor emitter capture
    std::shared_ptr<ScreenStreamer> streamer_;
    std::atomic<int64_t> videoFrames_{0};
    std::atomic<int64_t> videoGeneration_{0};  // moves with every video start and stop
    std::shared_ptr<CursorEmitter> cursorEmitter_;
    std::shared_ptr<CursorSequence> cursorSequence_ = std::make_shared<CursorSequence>();
    std::unique_ptr<VideoStatsEmitter> statsEmitter_;
    mutable std::mutex audioMutex_;  // audioStreamer_ is also read by tests off the owner queue
    std::shared_ptr<AudioStreamer> audioStreamer_;
    std::atomic<int64_t> audioPackets_{0};
    std::atomic<int64_t> audioGeneration_{0};
    std::unique_ptr<MicPlayer> micPlayer_;
    std::atomic<bool> closed_{false};
    std::unique_ptr<SerialQueue> audioStartQueue_;  // audio starts block; they run here
};

}  // namespace kestrune
