// Hand-built access units through libavcodec: every spectrum codebook, with its sign bits and escapes,
// must decode to the values written, and scalefactors and noise energies to the gains intended.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/Audio/AacEld/AacEldBitWriter.h"
#include "platform/Audio/AacEld/AacEldHuffman.h"
#include "platform/Audio/AacEld/AacEldTables.h"
#include "tests/fixtures/peer/AacDecoder.h"

namespace kestrune {
namespace {

constexpr int N = 512;
constexpr uint8_t kAsc[] = {0xF8, 0xE6, 0x40, 0x00};

// The first output frame of a decoder that skips the window's 128 leading zeros, for spectrum X of
// the first channel: out[n] = w[n + 128] * -(1/N) sum_k X[k] cos(pi/N (n + 128 - N/2 + 1/2)(k + 1/2)).
std::vector<double> firstFrame(const std::vector<double>& spectrum) {
    std::vector<double> out(N);
    for (int n = 0; n < N; ++n) {
        const int m = n + N / 4;
        double x = 0;
        for (int k = 0; k < N; ++k) x += spectrum[k] * std::cos(M_PI / N * (m - N / 2 + 0.5) * (k + 0.5));
        out[n] = aaceld::kEldWindow512[m] * -x / N / 32768.0;
    }
    return out;
}

// One pair element: channel 0 codes `bands` bands with `book` at scalefactor `sf` (the values in q),
// channel 1 is silent.
std::vector<uint8_t> accessUnit(int book, int bands, int sf, const std::vector<int>& q) {
    std::vector<uint8_t> out;
    AacEldBitWriter w(out);
    w.put(uint32_t(bands), 6);  // max_sfb
    w.put(0, 2);                // no mid/side
    w.put(uint32_t(sf), 8);     // global_gain
    w.put(uint32_t(book), 4);
    w.put(uint32_t(bands), 5);
    for (int b = 0; b < bands; ++b) aaceld::writeScalefactor(w, 0);
    w.put(0, 1);  // no TNS
    const int lines = aaceld::kSwbOffset512[bands];
    aaceld::writeSpectrum(w, book, q.data(), lines);
    w.put(100, 8);
    w.put(0, 4);
    w.put(uint32_t(bands), 5);
    w.put(0, 1);
    w.alignToByte();
    return out;
}

TEST(AacEldBitstream, EverySpectrumBookDecodesToTheValuesWritten) {
    std::mt19937 rng(11);
    for (int book = 1; book <= 11; ++book) {
        SCOPED_TRACE("book " + std::to_string(book));
        const int bands = 10;  // 60 lines
        const int lines = aaceld::kSwbOffset512[bands];
        const int largest = book == 11 ? 300 : aaceld::kBookLargest[book];
        std::uniform_int_distribution<int> value(-largest, largest);
        std::vector<int> q(lines);
        for (auto& v : q) v = value(rng);
        if (book == 11) {
            q[3] = 8191;  // the longest escape
            q[4] = -16;   // the shortest
            q[5] = 15;    // the largest value without escape
        }
        const int sf = 90;
        const auto packet = accessUnit(book, bands, sf, q);
        EXPECT_EQ(size_t((aaceld::spectrumBits(book, q.data(), lines) + 6 + 2 + 8 + 9 + bands + 1 + 8 + 9 + 1 + 7) / 8),
                  packet.size());

        std::vector<double> spectrum(N, 0.0);
        for (int k = 0; k < lines; ++k)
            spectrum[k] = (q[k] < 0 ? -1 : 1) * std::pow(std::abs(q[k]), 4.0 / 3.0) * std::pow(2.0, (sf - 100) / 4.0);
        const auto expected = firstFrame(spectrum);

        fixtures::AacDecoder decoder(kAsc);
        std::vector<float> pcm;
        std::string error;
        ASSERT_TRUE(decoder.decode(packet, pcm, &error)) << error;
        ASSERT_EQ(pcm.size(), size_t(2 * N));
        double peak = 0, worst = 0;
        for (int n = 0; n < N; ++n) {
            peak = std::max(peak, std::fabs(expected[n]));
            worst = std::max(worst, std::fabs(pcm[2 * n] - expected[n]));
            ASSERT_EQ(pcm[2 * n + 1], 0.0f);
        }
        EXPECT_GT(peak, 0.0);
        EXPECT_LT(worst, 1e-4 * peak);
    }
}

// Scalefactor differences and noise energies: bands 20..27 of channel 0 carry either random values
// coded with book 11 at per-band scalefactors, or noise substitution with the same band energies. Over
// many frames both must come out equally loud.
TEST(AacEldBitstream, ScalefactorDifferencesAndNoiseEnergiesGiveTheIntendedLevels) {
    constexpr int first = 20, last = 28;  // bands
    const int sfs[last - first] = {100, 104, 97, 120, 80, 119, 100, 101};
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> value(-40, 40);

    auto run = [&](bool noise) {
        fixtures::AacDecoder decoder(kAsc);
        std::vector<float> pcm;
        for (int frame = 0; frame < 40; ++frame) {
            std::vector<int> q(N, 0);
            std::vector<uint8_t> out;
            AacEldBitWriter w(out);
            w.put(last, 6);
            w.put(0, 2);
            const int globalGain = sfs[0];
            w.put(globalGain, 8);
            w.put(0, 4);  // bands 0..19: zero
            w.put(first, 5);
            w.put(noise ? 13 : 11, 4);
            w.put(last - first, 5);
            int previous = noise ? 0 : globalGain;
            for (int b = first; b < last; ++b) {
                const int sf = sfs[b - first];
                double energy = 0;
                for (int i = aaceld::kSwbOffset512[b]; i < aaceld::kSwbOffset512[b + 1]; ++i) {
                    q[i] = value(rng);
                    energy += std::pow(std::abs(q[i]), 8.0 / 3.0) * std::pow(2.0, (sf - 100) / 2.0);
                }
                if (!noise) {
                    aaceld::writeScalefactor(w, sf - previous);
                    previous = sf;
                    continue;
                }
                const int nrg = int(std::lround(2 * std::log2(energy)));
                if (b == first) {
                    w.put(uint32_t(nrg - (globalGain - 90) + 256), 9);
                } else {
                    aaceld::writeScalefactor(w, nrg - previous);
                }
                previous = nrg;
            }
            w.put(0, 1);  // no TNS
            if (!noise) {
                const int lo = aaceld::kSwbOffset512[first];
                aaceld::writeSpectrum(w, 11, &q[lo], aaceld::kSwbOffset512[last] - lo);
            }
            w.put(100, 8);
            w.put(0, 4);
            w.put(last, 5);
            w.put(0, 1);
            w.alignToByte();
            std::string error;
            EXPECT_TRUE(decoder.decode(out, pcm, &error)) << error;
        }
        double energy = 0;
        for (size_t i = 0; i < pcm.size(); i += 2) energy += double(pcm[i]) * pcm[i];
        return energy;
    };
    const double coded = run(false);
    const double substituted = run(true);
    const double ratioDb = 10 * std::log10(substituted / coded);
    std::printf("noise substitution level vs coded: %+.2f dB\n", ratioDb);
    EXPECT_GT(coded, 0.0);
    EXPECT_NEAR(ratioDb, 0.0, 1.0);
}

}  // namespace
}  // namespace kestrune
