#pragma once

#include "platform/Audio/PcmPlayback.h"

#include <memory>

namespace kestrune {

// PCM playback on the default sink over PulseAudio (or PipeWire's pulse server), with a short
// server-side buffer so that what is written plays within a few tens of milliseconds.
class PulsePcmPlayback final : public PcmPlayback {
public:
    explicit PulsePcmPlayback(std::string streamName = "Kestrune microphone");
    ~PulsePcmPlayback() override;

    void open(int sampleRate, int channels) override;
    void write(const int16_t* samples, std::size_t count) override;
    void interrupt() override;
    void close() override;

    static PcmPlaybackFactory factory();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
