#pragma once

#include "platform/Audio/AudioEncoding.h"
#include "platform/Audio/SystemAudioCapture.h"
#include "platform/Runtime/HostClock.h"
#include "platform/Runtime/LogHook.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

namespace kestrune {

class SerialQueue;

// Captures everything the desktop plays and encodes it as AAC-ELD for the phone, one raw access unit
// of 512 frames per packet. Samples from the capture wait in a backlog of at most one second (the
// newest is kept) and are encoded on one worker queue, "com.kestrune.audiostreamer.encode".
//
// One streamer serves one audio start. start() blocks until audio flows (run it off the server
// queue); stop() may be called from any thread, at any time, also after a failed start.
class AudioStreamer {
public:
    struct Config {
        int sampleRate = 48000;
        int channels = 2;
        int bitrateKbps = 64;
        bool muteLocal = false;  // keep the local speakers quiet while capturing
    };

    // Start failures are PlatformErrors in this domain.
    static constexpr const char* errorDomain = "Kestrune.AudioStreamer";

    using EncoderFactory = std::function<std::unique_ptr<AudioEncoding>(int bitrateKbps)>;
    // One encoded packet and its timestamp: the host media clock in milliseconds when it was encoded.
    using PacketHandler = std::function<void(std::span<const uint8_t> packet, double timestampMs)>;

    AudioStreamer(SystemAudioCaptureFactory captureFactory, EncoderFactory encoderFactory,
                  Clock clock = monotonicSeconds);
    ~AudioStreamer();

    AudioStreamer(const AudioStreamer&) = delete;
    AudioStreamer& operator=(const AudioStreamer&) = delete;

    // Set before start(). Called on the encode queue.
    PacketHandler onPacket;

    // Throws PlatformError (domain errorDomain) on failure, leaving nothing running.
    void start(const Config& config);
    // Stops capture (no samples arrive once it returns), drops the backlog and releases the encoder on
    // the encode queue, never under a running encode pass.
    void stop();

    Config config() const;

    // The log sink of every streamer; the session server sets it. Thread-safe.
    static void setLog(LogHook hook);
    // The AudioSpecificConfig of the packets: ER AAC ELD, 48 kHz, stereo, 512-sample frames.
    static std::array<uint8_t, 4> ascELD48kStereo();

private:
    struct Engine;

    void stopLocked();

    SystemAudioCaptureFactory captureFactory_;
    EncoderFactory encoderFactory_;
    Clock clock_;
    mutable std::mutex lifecycle_;
    Config config_;
    std::shared_ptr<Engine> engine_;
    std::unique_ptr<SystemAudioCapture> capture_;
    std::unique_ptr<SerialQueue> encodeQueue_;
};

}  // namespace kestrune
