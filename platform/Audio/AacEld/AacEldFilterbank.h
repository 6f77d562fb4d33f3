#pragma once

#include <array>
#include <vector>

#include "platform/Audio/AacEld/AacEldDct4.h"

namespace kestrune {

// Low-delay analysis filterbank of AAC-ELD for 512-sample frames, one channel.
// Each call takes the next 512 input samples and yields 512 spectral lines computed from the 2048 most
// recent samples, windowed by the low-delay window time-reversed. A decoder that overlaps four frames
// with the same window returns the input 512 samples late; decoders that drop the window's 128 leading
// zeros return it 384 samples late.
class AacEldAnalysis {
public:
    static constexpr int kFrame = 512;
    static constexpr int kLength = 4 * kFrame;
    // Samples from analysis input to synthesis output with the full window (four frames overlapped).
    static constexpr int kDelay = kFrame;
    // The window's leading zeros; decoders that skip them return the input this much earlier.
    static constexpr int kLeadingZeros = kFrame / 4;

    AacEldAnalysis();
    // `in` holds kFrame samples, `stride` floats apart; `out` receives kFrame lines. The scale is such
    // that a decoder's spectrum equals `out` when inputs are given in 16-bit PCM units.
    void process(const float* in, int stride, float* out);
    void reset();

    // Mean energy per spectral line for white input of unit variance, for thresholds given in PCM units.
    float lineEnergyPerUnitVariance() const { return lineGain_; }

private:
    struct Tap {
        std::array<int, 4> index;     // into the history
        std::array<float, 4> weight;  // signed window value times the output scale
    };
    std::vector<float> history_;  // kLength samples, oldest first
    std::vector<Tap> taps_;       // kFrame folded positions
    std::vector<float> folded_;
    AacEldDct4 dct_;
    float lineGain_ = 0;
};

}  // namespace kestrune
