#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace kestrune {

// The step at which starting a system-audio capture failed.
enum class AudioCaptureStage {
    Connect,        // the sound server cannot be reached
    DefaultOutput,  // there is no default output, or it cannot be read
    OutputMonitor,  // the default output's monitor cannot be found
    PrivateOutput,  // the private output that keeps the local speakers quiet cannot be set up
    StreamCreate,   // the record stream cannot be created
    StreamStart,    // the record stream does not start
};

class AudioCaptureError : public std::runtime_error {
public:
    AudioCaptureError(AudioCaptureStage stage, const std::string& detail)
        : std::runtime_error(detail), stage_(stage) {}
    AudioCaptureStage stage() const { return stage_; }

private:
    AudioCaptureStage stage_;
};

struct AudioCaptureOptions {
    int sampleRate = 48000;
    int channels = 2;
    // Keep the local speakers quiet while capturing: playback is routed to a private output whose
    // monitor is recorded, and routed back on stop.
    bool muteLocal = false;
};

// Records everything the desktop plays, as interleaved 32-bit float samples.
class SystemAudioCapture {
public:
    // count = frames x channels. Called on the platform's audio thread: copy and return, never block.
    using SampleHandler = std::function<void(const float* samples, std::size_t count)>;

    virtual ~SystemAudioCapture() = default;

    // Sets everything up and returns once the record stream runs. Throws AudioCaptureError; a failed
    // start leaves nothing behind.
    virtual void start(const AudioCaptureOptions& options, SampleHandler onSamples) = 0;
    // Releases everything and restores the routing. When it returns the handler is not running and is
    // never called again. Safe at any time, also after a failed start, and more than once.
    virtual void stop() = 0;
    // Whether the record stream is running and not paused.
    virtual bool isRunning() const = 0;
};

using SystemAudioCaptureFactory = std::function<std::unique_ptr<SystemAudioCapture>()>;

}  // namespace kestrune
