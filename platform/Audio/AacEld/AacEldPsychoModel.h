#pragma once

#include <array>

namespace kestrune {

// A light masking model for 512-line AAC-ELD frames at 48 kHz: per scalefactor band, the energy and the
// noise energy the band can hold unheard (spreading to neighbouring bands, a tonality-dependent
// signal-to-mask ratio and the threshold in quiet).
class AacEldPsychoModel {
public:
    static constexpr int kBands = 36;

    // `lineGainPerUnitVariance`: spectral line energy of unit-variance white PCM (16-bit units).
    explicit AacEldPsychoModel(float lineGainPerUnitVariance);

    // Fills energy, allowed noise and tonality (0 noise-like .. 1 tonal) of bands 0 .. bands-1.
    void analyse(const float* spectrum, int bands, float* energy, float* threshold, float* tonality) const;

private:
    std::array<float, kBands> quiet_{};  // threshold in quiet per band, spectral units
};

}  // namespace kestrune
