#pragma once

#include <cstdint>

// Constant tables of the AAC-ELD bitstream and filterbank (generated into AacEldTables.cpp).
namespace kestrune::aaceld {

struct HuffCode {
    uint8_t length;  // bits, sent MSB first
    uint32_t code;
};

// Scalefactor codebook: index = difference + 60, differences -60..60.
extern const HuffCode kScalefactorCodes[121];
// Spectrum codebooks 1..11 (entry 0 is null).
extern const HuffCode* const kSpectrumBooks[12];
// Band edges for 512-line frames at 48 kHz: 36 bands, band b is lines kSwbOffset512[b] .. [b+1]-1.
extern const uint16_t kSwbOffset512[37];
// Low-delay synthesis window w[0..2047]; the first 128 values are 0.
extern const float kEldWindow512[2048];

}  // namespace kestrune::aaceld
