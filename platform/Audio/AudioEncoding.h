#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kestrune {

// An audio encoder that turns fixed-size blocks of interleaved float PCM into one packet each.
class AudioEncoding {
public:
    virtual ~AudioEncoding() = default;
    virtual int sampleRate() const = 0;            // 48000
    virtual int channels() const = 0;              // 2
    virtual int framesPerPacket() const = 0;       // 512
    virtual std::span<const uint8_t> audioSpecificConfig() const = 0;   // F8 E6 40 00
    // Encodes exactly framesPerPacket() interleaved float frames (channels() samples each, nominal range
    // -1..1; NaN/inf treated as 0). Writes one raw access unit into `out` (cleared first, capacity reused).
    virtual void encode(const float* interleaved, std::vector<uint8_t>& out) = 0;
};

// Makes an encoder for a bitrate in kbit/s.
using AudioEncoderFactory = std::function<std::unique_ptr<AudioEncoding>(int bitrateKbps)>;

}  // namespace kestrune
