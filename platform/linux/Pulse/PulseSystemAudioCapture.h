#pragma once

#include "platform/Audio/SystemAudioCapture.h"
#include "platform/Runtime/LogHook.h"

#include <memory>

namespace kestrune {

// System-audio capture over PulseAudio (or PipeWire's pulse server): records the monitor of the
// default sink as float32 at the requested rate and channel count.
//
// With muteLocal it loads a private null sink, moves every playing stream onto it (and every stream
// that appears while capturing), makes it the default sink and records its monitor, since muting the
// real sink would silence its monitor too. stop() moves the streams back to where they played,
// restores the default sink and unloads the private one.
class PulseSystemAudioCapture final : public SystemAudioCapture {
public:
    explicit PulseSystemAudioCapture(LogHook log = {});
    ~PulseSystemAudioCapture() override;

    void start(const AudioCaptureOptions& options, SampleHandler onSamples) override;
    void stop() override;
    bool isRunning() const override;

    static SystemAudioCaptureFactory factory(LogHook log = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
