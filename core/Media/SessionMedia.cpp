/*
 * Runs a session's media: screen video with its cursor stream and statistics, system audio, and
 * playback of incoming microphone frames. Starting video or audio first stops the previous one and
 * raises a generation number; late start results and video frames carry the number they began with
 * and are dropped when it is no longer current. Callbacks reach the session and the channel
 * through weak pointers. Audio starts on a queue of its own and hands its result to the owner
 * through runOnOwner(), and audioMutex_ guards the audio streamer's pointer.
 */
#include "core/Media/SessionMedia.h"

#include "core/Channel/SecureChannel.h"
#include "core/Media/Audio/AudioStreamer.h"
#include "core/Media/Audio/MicPlayer.h"
#include "core/Media/Cursor/CursorEmitter.h"
#include "core/Media/Video/VideoRequestRule.h"
#include "platform/Crypto/Base64.h"
#include "platform/Runtime/ExceptionText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace kestrune {

namespace {

// Zero, negative and NaN times become 0, and times too large for the type become its maximum,
// because converting an out-of-range double to an integer is undefined. Fractions are cut off:
// 16.7 becomes 16.
uint64_t frameTimestamp(double ms) {
    if (!(ms > 0)) return 0;
    if (ms >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(ms);
}

msg::Error errorMessage(std::string code, std::string detail) {
    msg::Error error;
    error.code = std::move(code);
    error.detail = std::move(detail);
    return error;
}

}  // namespace

const char* const SessionMedia::screenCaptureDeniedDetail =
    "Varno can capture the screen only in an X11 session: log out and choose an X11 (Xorg) session";

// Hands the object to a shared_ptr from the beginning, which weak_from_this() in the start methods
// relies on.
std::shared_ptr<SessionMedia> SessionMedia::create(std::shared_ptr<DesktopEnvironment> desktop, Options options) {
    return std::shared_ptr<SessionMedia>(new SessionMedia(std::move(desktop), std::move(options)));
}

SessionMedia::SessionMedia(std::shared_ptr<DesktopEnvironment> desktop, Options options)
    : desktop_(std::move(desktop)),
      options_(std::move(options)),
      displays_(desktop_->displays()),
      statsEmitter_(std::make_unique<VideoStatsEmitter>()) {}

// The weak pointers held by callbacks no longer lock at this point, so an audio start that
// completes later finds no session and stops its own streamer.
SessionMedia::~SessionMedia() {
    closed_ = true;
    stopVideo();
    stopAudio();
    // An audio start may still be connecting to the sound server (or this may be its own last task):
    // the queue finishes on a thread of its own instead of holding up the caller.
    SerialQueue::releaseInBackground(audioStartQueue_);
}

// Without a hook the task runs at once on the calling thread, which for an audio start is the
// audio start queue.
void SessionMedia::runOnOwner(SerialQueue::Task task) const {
    if (options_.runOnOwner) {
        options_.runOnOwner(std::move(task));
    } else {
        task();
    }
}

// Video ---------------------------------------------------------------------------------------------

std::shared_ptr<ScreenStreamer> SessionMedia::makeStreamer() const {
    auto encoderFactory = desktop_->hevcEncoderFactory();
    // A null result means that this desktop cannot list displays or encode; startVideo() reports
    // it to the phone as videoFailed.
    if (!displays_ || !encoderFactory) return nullptr;
    ScreenStreamer::Parts parts;
    parts.displays = displays_;
    // The closure holds its own reference to the desktop, so it stays usable without this object.
    parts.makeCaptureStream = [desktop = desktop_] { return desktop->createCaptureStream(); };
    parts.images = desktop_->screenImages();
    parts.makeEncoder = std::move(encoderFactory);
    return ScreenStreamer::create(std::move(parts));
}

void SessionMedia::stopVideo() {
    // Raised before the streamer is stopped, so that callbacks arriving during the stop already
    // count as outdated.
    ++videoGeneration_;
    if (streamer_) streamer_->stop();
    streamer_.reset();
    stopCursor();
    statsEmitter_->stop();
}

void SessionMedia::startVideo(const ScreenStreamer::Config& requested, bool on,
                              const std::shared_ptr<SecureChannel>& channel) {
    // Stopping comes first for every request, so one that turns video off needs nothing more, and
    // a refused one still ends the previous video.
    stopVideo();
    if (!on || !channel) return;

    const auto served = VideoRequestRule::apply(requested);
    if (!served.config) {
        log("video start failed: " + served.refusal);
        channel->send(errorMessage("videoFailed", served.refusal));
        return;
    }
    // From here on the config returned by the rule applies, not the requested one; the cursor
    // stream gets the same config, so its coordinates fit the video.
    const ScreenStreamer::Config& config = *served.config;
    auto streamer = makeStreamer();
    if (!streamer) {
        log("video start failed: screen capture unavailable");
        channel->send(errorMessage("videoFailed", "screen capture unavailable"));
        return;
    }

    // Read after stopVideo() has raised it, so it belongs to this start until the next stop or
    // start.
    const int64_t generation = videoGeneration_.load();
    startCursor(config, channel);

    std::weak_ptr<SecureChannel> weakChannel = channel;
    statsEmitter_->start(
        [weakChannel]() -> VideoStatsReport {
            auto channel = weakChannel.lock();
            if (!channel) return VideoStatsReport{};
            return channel->videoStats().report(channel->videoGate().snapshot().dropped);
        },
        [weakChannel](const Message& message) {
            if (auto channel = weakChannel.lock()) channel->send(message);
        });

    // These pointers refer to the gate and the statistics but share ownership of the channel, so
    // the channel stays alive for as long as the streamer holds them.
    streamer->attach(std::shared_ptr<VideoLinkFeedback>(channel, &channel->videoGate()),
                     std::shared_ptr<VideoPipelineStats>(channel, &channel->videoStats()));
    // Reset before the streamer starts, so that the first frame of each video is logged as #1.
    videoFrames_ = 0;

    std::weak_ptr<SessionMedia> weakMedia = weak_from_this();
    const LogHook logHook = options_.log;
    streamer->onFrame = [weakMedia, weakChannel, generation, logHook](std::span<const uint8_t> bytes, bool keyframe,
                                                                      double ptsMs) {
        auto media = weakMedia.lock();
        auto channel = weakChannel.lock();
        if (!media || !channel || media->videoGeneration_.load() != generation) return;
        const int64_t n = media->videoFrames_.fetch_add(1);
        // The counter starts at zero, so this logs frames 1, 300, 600 and so on.
        if (n == 0 || (n + 1) % 300 == 0)
            emitLog(logHook, "video frame #" + std::to_string(n + 1) + ": " + std::to_string(bytes.size()) +
                                 "B key=" + (keyframe ? "true" : "false"));
        Frame frame;
        frame.kind = FrameKind::video;
        frame.flags = keyframe ? 1 : 0;
        frame.timestamp = frameTimestamp(ptsMs);
        // The span does not own its bytes, so the frame takes a copy.
        frame.body.assign(bytes.begin(), bytes.end());
        channel->sendMedia(std::move(frame));
    };
    streamer->onError = [logHook](std::string_view text) { emitLog(logHook, "video error: " + std::string(text)); };
    streamer->onEncoderNotice = [logHook](std::string_view text) { emitLog(logHook, "video: " + std::string(text)); };
    streamer->onPermissionMissing = [weakMedia, weakChannel, generation, logHook] {
        emitLog(logHook, "video: screen capture not permitted: the X display refused a root-window image");
        auto media = weakMedia.lock();
        auto channel = weakChannel.lock();
        if (!media || !channel || media->videoGeneration_.load() != generation) return;
        channel->send(errorMessage("screenRecordingDenied", screenCaptureDeniedDetail));
    };
    // Called after the callbacks are set, so that no early frame or error is missed. The
    // completion receives a null pointer on success; a failure is sent to the phone only while
    // this start is still the current one.
    streamer->start(config, [weakMedia, weakChannel, generation, logHook, config](std::exception_ptr error) {
        if (!error) {
            emitLog(logHook, "video started: " + std::to_string(config.w) + "x" + std::to_string(config.h) + "@" +
                                 std::to_string(config.fps));
            return;
        }
        const std::string description = exceptionText(error);
        auto media = weakMedia.lock();
        auto channel = weakChannel.lock();
        // A start that a newer request or a stop overtook is not the phone's concern any more.
        if (!media || !channel || media->videoGeneration_.load() != generation) {
            emitLog(logHook, "video start superseded: " + description);
            return;
        }
        emitLog(logHook, "video start failed: " + description);
        channel->send(errorMessage("videoFailed", description));
    });
    streamer_ = std::move(streamer);
}

void SessionMedia::requestKeyframe() {
    if (streamer_) streamer_->requestKeyframe();
}

// Video goes on without a cursor stream when the desktop offers no cursor source. Without a cursor
// queue the emitter is kept but never ticks. Every emitter shares cursorSequence_, so numbering
// continues across video restarts.
void SessionMedia::startCursor(const ScreenStreamer::Config& config, const std::shared_ptr<SecureChannel>& channel) {
    auto cursor = desktop_->cursorSource();
    if (!cursor || !displays_) return;
    std::weak_ptr<MessageSending> sender = std::static_pointer_cast<MessageSending>(channel);
    auto emitter = CursorEmitter::live(config.displayId, config.w, config.h, cursorSequence_, std::move(sender),
                                       std::move(cursor), displays_);
    if (!emitter) return;
    if (options_.cursorQueue) emitter->start(*options_.cursorQueue);
    cursorEmitter_ = std::move(emitter);
}

void SessionMedia::stopCursor() {
    // Moved into a local first, so the member is already empty while stop() waits for a tick under
    // way.
    auto emitter = std::move(cursorEmitter_);
    cursorEmitter_.reset();
    if (emitter) emitter->stop();
}

// Audio ---------------------------------------------------------------------------------------------

std::shared_ptr<AudioStreamer> SessionMedia::audioStreamer() const {
    // Returns a copy made under the lock, so the caller's streamer stays alive even if stopAudio()
    // drops it meanwhile.
    std::lock_guard lock(audioMutex_);
    return audioStreamer_;
}

void SessionMedia::stopAudio() {
    ++audioGeneration_;
    std::shared_ptr<AudioStreamer> streamer;
    {
        // Only the pointer is taken under the lock. The streamer is stopped outside it, so that
        // audioStreamer() does not have to wait for the stop.
        std::lock_guard lock(audioMutex_);
        streamer = std::move(audioStreamer_);
        audioStreamer_.reset();
    }
    if (streamer) streamer->stop();
    // The microphone player ends here too, and thus also on each audio start; receive() creates a
    // new one for the next microphone frame.
    if (micPlayer_) {
        micPlayer_->stop();
        micPlayer_.reset();
    }
}

void SessionMedia::startAudio(bool on, int64_t bitrateKbps, bool muteLocal,
                              const std::shared_ptr<SecureChannel>& channel) {
    stopAudio();
    // stopAudio() has raised the number already, and this second step gives the new start one of
    // its own. From 4 the stop makes 5 and the start 6, so a pending start that holds 4 is
    // recognised as outdated.
    const int64_t generation = ++audioGeneration_;
    if (!on || !channel) return;
    const LogHook logHook = options_.log;
    auto captureFactory = desktop_->systemAudioCaptureFactory();
    auto encoderFactory = desktop_->audioEncoderFactory();
    if (!captureFactory || !encoderFactory) {
        log("audio start failed: system audio capture unavailable");
        channel->send(errorMessage("audioFailed", "system audio capture unavailable"));
        return;
    }
    auto streamer = std::make_shared<AudioStreamer>(std::move(captureFactory), std::move(encoderFactory));
    audioPackets_ = 0;
    std::weak_ptr<SessionMedia> weakMedia = weak_from_this();
    std::weak_ptr<SecureChannel> weakChannel = channel;
    streamer->onPacket = [weakMedia, weakChannel, logHook](std::span<const uint8_t> packet, double timestampMs) {
        auto media = weakMedia.lock();
        auto channel = weakChannel.lock();
        if (!media || !channel) return;
        const int64_t n = media->audioPackets_.fetch_add(1);
        // A timestamp that is not finite is logged as 0, because converting it to an integer would
        // be undefined.
        if (n == 0)
            emitLog(logHook, "first audio packet: " + std::to_string(packet.size()) + "B ts=" +
                                 std::to_string(static_cast<int64_t>(std::isfinite(timestampMs) ? timestampMs : 0)));
        if ((n + 1) % 500 == 0) emitLog(logHook, "audio packets: " + std::to_string(n + 1));
        Frame frame;
        frame.kind = FrameKind::audio;
        frame.timestamp = frameTimestamp(timestampMs);
        frame.body.assign(packet.begin(), packet.end());
        channel->sendMedia(std::move(frame));
    };

    AudioStreamer::Config config;
    config.sampleRate = 48000;
    config.channels = 2;
    // Clamped because a plain cast could turn a large value into an unrelated one: 5000000000
    // becomes 2147483647.
    config.bitrateKbps = static_cast<int>(
        std::clamp<int64_t>(bitrateKbps, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    config.muteLocal = muteLocal;

    // Created on the first start and then reused, so that starts run one after another in the
    // order they were requested.
    if (!audioStartQueue_) audioStartQueue_ = std::make_unique<SerialQueue>("com.kestrune.media.audiostart");
    audioStartQueue_->post([weakMedia, weakChannel, streamer, config, generation, bitrateKbps, muteLocal, logHook] {
        try {
            streamer->start(config);
        } catch (const std::exception& error) {
            emitLog(logHook, std::string("audio start failed: ") + error.what());
            if (auto channel = weakChannel.lock()) channel->send(errorMessage("audioFailed", error.what()));
            return;
        }
        auto media = weakMedia.lock();
        // With the session gone nobody else would stop the streamer that has just started, so the
        // task does it.
        if (!media) {
            streamer->stop();
            emitLog(logHook, "audio start superseded or session ended; stopped");
            return;
        }
        media->runOnOwner([weakMedia, weakChannel, streamer, generation, bitrateKbps, muteLocal, logHook] {
            auto media = weakMedia.lock();
            // Compared inside the owner's task, just before the streamer is stored. A stop or a
            // newer start that ran in between has changed the number, and the streamer is then
            // stopped instead of replacing the current one.
            if (!media || media->closed_ || media->audioGeneration_.load() != generation) {
                streamer->stop();
                emitLog(logHook, "audio start superseded or session ended; stopped");
                return;
            }
            {
                std::lock_guard lock(media->audioMutex_);
                media->audioStreamer_ = streamer;
            }
            auto channel = weakChannel.lock();
            if (!channel) return;
            msg::AudioConfig reply;
            reply.on = true;
            reply.codec = "aac-eld";
            reply.sampleRate = 48000;
            reply.channels = 2;
            reply.bitrateKbps = bitrateKbps;
            // Both operands are integers, so this is 10, without the fraction of 10.67.
            reply.frameMs = 512000 / 48000;
            const auto asc = AudioStreamer::ascELD48kStereo();
            reply.ascB64 = base64::encode(asc);
            // Left unset when local sound is not muted.
            if (muteLocal) reply.muteLocal = true;
            channel->send(reply);
        });
    });
}

// Microphone ----------------------------------------------------------------------------------------

void SessionMedia::receive(const Frame& frame) {
    if (frame.kind != FrameKind::audioIn) return;
    // The player is created by the first microphone frame. If the desktop offers no playback, the
    // frame is dropped and the next one tries again.
    if (!micPlayer_) {
        auto playbackFactory = desktop_->pcmPlaybackFactory();
        if (!playbackFactory) return;
        MicPlayer::setLog(options_.log);
        micPlayer_ = std::make_unique<MicPlayer>(std::move(playbackFactory));
        micPlayer_->start(16000);
    }
    micPlayer_->feed(frame.body);
}

}  // namespace kestrune
