#pragma once

#include <cstdint>

#include "platform/Audio/AacEld/AacEldBitWriter.h"

namespace kestrune::aaceld {

constexpr int kMaxQuantized = 8191;  // the largest magnitude an escape sequence can carry
constexpr int kEscapeBook = 11;

// The largest magnitude each spectrum codebook codes (book 11 codes more through escapes).
constexpr int kBookLargest[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, kMaxQuantized};

// The smallest codebook able to code magnitudes up to `maxMagnitude` (0 for an all-zero band).
int smallestBook(int maxMagnitude);

// Bits spent by spectrum codebook `book` (1..11) on `count` values (a multiple of 4), sign and escape
// bits included. Magnitudes must not exceed what the book codes.
int spectrumBits(int book, const int* q, int count);
// Bits of the same values in both books of a pair sharing one index: `book` is 1, 3, 5, 7 or 9, and
// bits[0], bits[1] receive the counts for `book` and `book` + 1.
void pairBits(int book, const int* q, int count, int* bits);
// Writes the same values with that book.
void writeSpectrum(AacEldBitWriter& w, int book, const int* q, int count);

// Bits of the codeword for a scalefactor difference in -60..60.
int scalefactorBits(int delta);
void writeScalefactor(AacEldBitWriter& w, int delta);

}  // namespace kestrune::aaceld
