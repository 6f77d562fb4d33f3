/*
 * Turns quantized spectral values and scalefactor differences into Huffman codewords, or only
 * counts their bits. Counting and writing of spectra run through one template, so for the same
 * arguments spectrumBits returns exactly what writeSpectrum puts out. pairBits repeats the index
 * arithmetic in its own loops to price two books in one pass, so a change to an index formula has
 * to be made in both places. Magnitudes are not checked against the book: the caller must first
 * choose one that is large enough, for which smallestBook gives the lower limit.
 */
#include "platform/Audio/AacEld/AacEldHuffman.h"

#include <algorithm>
#include <cstdlib>

#include "platform/Audio/AacEld/AacEldTables.h"

namespace kestrune::aaceld {

namespace {

// Needs a magnitude of at least 16. For 40, n becomes 1: prefix 10, then 40 - 32 = 8 in five bits,
// 7 bits in all.
inline int escapeBits(int magnitude) {
    // magnitude = 2^(n+4) + word: n one bits, a zero bit, then an (n+4)-bit word.
    int n = 0;
    while ((magnitude >> (n + 5)) != 0) ++n;
    return 2 * n + 5;
}

inline void writeEscape(AacEldBitWriter& w, int magnitude) {
    int n = 0;
    while ((magnitude >> (n + 5)) != 0) ++n;
    w.put((1u << (n + 1)) - 2, n + 1);  // n ones then a zero
    // The top bit is implied by n and is not sent. Below 16 this unsigned subtraction would wrap
    // around.
    w.put(uint32_t(magnitude) - (1u << (n + 4)), n + 4);
}

// `w` may be null when Write is false, as each use of it is compiled only for writing. Book 0 has
// a null table, so all-zero bands must not be passed in.
template <bool Write>
int code(AacEldBitWriter* w, int book, const int* q, int count) {
    const HuffCode* table = kSpectrumBooks[book];
    int bits = 0;
    auto emit = [&](int index) {
        const HuffCode& c = table[index];
        bits += c.length;
        if constexpr (Write) w->put(c.code, c.length);
    };
    auto signs = [&](const int* v, int n) {
        for (int i = 0; i < n; ++i) {
            if (v[i] != 0) {
                ++bits;
                if constexpr (Write) w->put(v[i] < 0 ? 1 : 0, 1);
            }
        }
    };
    switch (book) {
    // Four values -1..1 form a base-3 index that already holds the signs: 1, 0, -1, 0 gives 54 + 9
    // + 0 + 1 = 64.
    case 1:
    case 2:
        for (int i = 0; i < count; i += 4)
            emit(27 * (q[i] + 1) + 9 * (q[i + 1] + 1) + 3 * (q[i + 2] + 1) + (q[i + 3] + 1));
        break;
    case 3:
    case 4:
        for (int i = 0; i < count; i += 4) {
            emit(27 * std::abs(q[i]) + 9 * std::abs(q[i + 1]) + 3 * std::abs(q[i + 2]) + std::abs(q[i + 3]));
            signs(q + i, 4);
        }
        break;
    case 5:
    case 6:
        for (int i = 0; i < count; i += 2) emit(9 * (q[i] + 4) + (q[i + 1] + 4));
        break;
    case 7:
    case 8:
        for (int i = 0; i < count; i += 2) {
            emit(8 * std::abs(q[i]) + std::abs(q[i + 1]));
            signs(q + i, 2);
        }
        break;
    case 9:
    case 10:
        for (int i = 0; i < count; i += 2) {
            emit(13 * std::abs(q[i]) + std::abs(q[i + 1]));
            signs(q + i, 2);
        }
        break;
    // Index 16 marks an escape. The order is codeword, both signs, then the escapes: 20, -3 emits
    // index 17 * 16 + 3 = 275, signs 0 and 1, then the escape for 20.
    default:
        for (int i = 0; i < count; i += 2) {
            const int a = std::abs(q[i]);
            const int b = std::abs(q[i + 1]);
            emit(17 * (a < 16 ? a : 16) + (b < 16 ? b : 16));
            signs(q + i, 2);
            if (a >= 16) {
                bits += escapeBits(a);
                if constexpr (Write) writeEscape(*w, a);
            }
            if (b >= 16) {
                bits += escapeBits(b);
                if constexpr (Write) writeEscape(*w, b);
            }
        }
        break;
    }
    return bits;
}

}  // namespace

// Returns the lower book of a pair with equal range, so results 1 to 9 can go straight to
// pairBits.
int smallestBook(int maxMagnitude) {
    if (maxMagnitude == 0) return 0;
    if (maxMagnitude == 1) return 1;
    if (maxMagnitude == 2) return 3;
    if (maxMagnitude <= 4) return 5;
    if (maxMagnitude <= 7) return 7;
    if (maxMagnitude <= 12) return 9;
    return 11;
}

int spectrumBits(int book, const int* q, int count) { return code<false>(nullptr, book, q, count); }

void pairBits(int book, const int* q, int count, int* bits) {
    const HuffCode* a = kSpectrumBooks[book];
    const HuffCode* b = kSpectrumBooks[book + 1];
    int bitsA = 0, bitsB = 0, signs = 0;
    auto add = [&](int index) {
        bitsA += a[index].length;
        bitsB += b[index].length;
    };
    switch (book) {
    case 1:
        for (int i = 0; i < count; i += 4)
            add(27 * (q[i] + 1) + 9 * (q[i + 1] + 1) + 3 * (q[i + 2] + 1) + (q[i + 3] + 1));
        break;
    case 3:
        for (int i = 0; i < count; i += 4) {
            const int w = std::abs(q[i]), x = std::abs(q[i + 1]), y = std::abs(q[i + 2]), z = std::abs(q[i + 3]);
            add(27 * w + 9 * x + 3 * y + z);
            signs += (w != 0) + (x != 0) + (y != 0) + (z != 0);
        }
        break;
    case 5:
        for (int i = 0; i < count; i += 2) add(9 * (q[i] + 4) + (q[i + 1] + 4));
        break;
    default: {
        // Only 7 and 9 may arrive here; book 11 has no partner, and looking one up would read past
        // the table.
        const int mod = book == 7 ? 8 : 13;
        for (int i = 0; i < count; i += 2) {
            const int y = std::abs(q[i]), z = std::abs(q[i + 1]);
            add(mod * y + z);
            signs += (y != 0) + (z != 0);
        }
        break;
    }
    }
    // Sign bits cost the same in both books; for books 1 and 5 the count stays 0.
    bits[0] = bitsA + signs;
    bits[1] = bitsB + signs;
}

void writeSpectrum(AacEldBitWriter& w, int book, const int* q, int count) { code<true>(&w, book, q, count); }

// Callers keep differences within -60..60; the clamp only keeps a slip from reading past the table.
int scalefactorBits(int delta) { return kScalefactorCodes[std::clamp(delta, -60, 60) + 60].length; }

void writeScalefactor(AacEldBitWriter& w, int delta) {
    const HuffCode& c = kScalefactorCodes[std::clamp(delta, -60, 60) + 60];
    w.put(c.code, c.length);
}

}  // namespace kestrune::aaceld
