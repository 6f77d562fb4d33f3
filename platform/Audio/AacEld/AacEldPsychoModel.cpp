#include "platform/Audio/AacEld/AacEldPsychoModel.h"

#include <algorithm>
#include <cmath>

#include "platform/Audio/AacEld/AacEldTables.h"

namespace kestrune {

namespace {

// Threshold in quiet, dB, with its minimum (about -5 dB near 3.3 kHz) standing for one 16-bit LSB.
double quietDb(double hz) {
    const double f = std::max(hz, 20.0) / 1000.0;
    return 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 1e-3 * std::pow(f, 4.0);
}

constexpr float kSpreadUp = 0.1f;      // -10 dB per band towards higher bands
constexpr float kSpreadDown = 0.003f;  // -25 dB per band towards lower bands
constexpr float kFloor = 3e-6f;        // noise 55 dB under the loudest line of the frame goes unheard

}  // namespace

AacEldPsychoModel::AacEldPsychoModel(float lineGain) {
    const double lsbNoise = lineGain / 12.0;  // a rounding to 16 bits, per spectral line
    const double hzPerLine = 48000.0 / 2 / 512;
    for (int b = 0; b < kBands; ++b) {
        const int lo = aaceld::kSwbOffset512[b];
        const int hi = aaceld::kSwbOffset512[b + 1];
        double minDb = 1e9;
        for (int i = lo; i < hi; ++i) minDb = std::min(minDb, quietDb((i + 0.5) * hzPerLine));
        quiet_[b] = float(lsbNoise * (hi - lo) * std::pow(10.0, (minDb + 5.0) / 10.0));
    }
}

void AacEldPsychoModel::analyse(const float* x, int bands, float* energy, float* threshold, float* tonality) const {
    std::array<float, kBands> perLine{};
    float loudest = 0;
    for (int b = 0; b < bands; ++b) {
        const int lo = aaceld::kSwbOffset512[b];
        const int hi = aaceld::kSwbOffset512[b + 1];
        float e = 0;
        for (int i = lo; i < hi; ++i) e += x[i] * x[i];
        energy[b] = e;
        perLine[b] = e / float(hi - lo);
        loudest = std::max(loudest, perLine[b]);
    }
    // Spreading: the largest contribution of any band, decaying with distance.
    for (int b = 0; b < bands; ++b) threshold[b] = energy[b];
    for (int b = 1; b < bands; ++b) threshold[b] = std::max(threshold[b], threshold[b - 1] * kSpreadUp);
    for (int b = bands - 2; b >= 0; --b) threshold[b] = std::max(threshold[b], threshold[b + 1] * kSpreadDown);
    for (int b = 0; b < bands; ++b) {
        // A band standing well above its neighbours holds a tone, which masks far less than noise does.
        const float left = b > 0 ? perLine[b - 1] : 0.0f;
        const float right = b + 1 < bands ? perLine[b + 1] : 0.0f;
        const float neighbours = std::max(std::max(left, right), 1e-20f);
        const float peakDb = 10.0f * std::log10(std::max(perLine[b], 1e-20f) / neighbours);
        tonality[b] = std::clamp((peakDb - 3.0f) / 12.0f, 0.0f, 1.0f);
        // Signal-to-mask ratio: conservative for noise too, as the band energy is a coarse masker.
        const float smr = std::pow(10.0f, -(22.0f + 4.0f * tonality[b]) / 10.0f);
        const int lines = aaceld::kSwbOffset512[b + 1] - aaceld::kSwbOffset512[b];
        threshold[b] = std::max({threshold[b] * smr, quiet_[b], loudest * kFloor * float(lines)});
    }
}

}  // namespace kestrune
