// The analysis filterbank against a direct evaluation of the low-delay synthesis: a decoder that
// windows the inverse transform and overlaps four frames must return the input exactly, 512 samples late.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/Audio/AacEld/AacEldDct4.h"
#include "platform/Audio/AacEld/AacEldFilterbank.h"
#include "platform/Audio/AacEld/AacEldTables.h"

namespace kestrune {
namespace {

constexpr int N = AacEldAnalysis::kFrame;

TEST(AacEldDct4, MatchesDirectSum) {
    for (int n : {8, 64, 512}) {
        AacEldDct4 dct(n);
        std::mt19937 rng(n);
        std::uniform_real_distribution<float> u(-1, 1);
        std::vector<float> in(n), out(n);
        for (auto& v : in) v = u(rng);
        dct.transform(in.data(), out.data());
        double worst = 0;
        for (int k = 0; k < n; ++k) {
            double sum = 0;
            for (int j = 0; j < n; ++j) sum += in[j] * std::cos(M_PI / n * (j + 0.5) * (k + 0.5));
            worst = std::max(worst, std::fabs(sum - out[k]));
        }
        EXPECT_LT(worst, 1e-4 * n) << "size " << n;
    }
    EXPECT_THROW(AacEldDct4(12), std::invalid_argument);
}

// Decoder side, written straight from its definition:
// x[m] = -(1/N) sum_k X[k] cos(pi/N (m - N/2 + 1/2)(k + 1/2)) for m < 4N, and frame t adds w[m] x[m] to
// output sample tN + m.
std::vector<double> synthesize(const std::vector<std::vector<float>>& frames) {
    std::vector<double> kernel(size_t(4 * N) * N);
    for (int m = 0; m < 4 * N; ++m)
        for (int k = 0; k < N; ++k) kernel[size_t(m) * N + k] = std::cos(M_PI / N * (m - N / 2 + 0.5) * (k + 0.5));
    std::vector<double> out((frames.size() + 4) * N, 0.0);
    for (size_t t = 0; t < frames.size(); ++t) {
        for (int m = 0; m < 4 * N; ++m) {
            double x = 0;
            for (int k = 0; k < N; ++k) x += frames[t][k] * kernel[size_t(m) * N + k];
            out[t * N + m] -= aaceld::kEldWindow512[m] * x / N;
        }
    }
    return out;
}

TEST(AacEldAnalysis, PerfectReconstructionWithTheLowDelaySynthesis) {
    constexpr int frames = 12;
    std::mt19937 rng(7);
    std::normal_distribution<float> g(0, 3000);
    std::vector<float> pcm(size_t(frames) * N);
    for (auto& v : pcm) v = g(rng);

    AacEldAnalysis analysis;
    std::vector<std::vector<float>> spectra(frames, std::vector<float>(N));
    for (int t = 0; t < frames; ++t) analysis.process(&pcm[size_t(t) * N], 1, spectra[t].data());
    const std::vector<double> out = synthesize(spectra);

    // Once four frames overlap, output sample i is input sample i - kDelay.
    double signal = 0, error = 0;
    for (size_t i = 4 * N; i < size_t(frames) * N; ++i) {
        const double ref = pcm[i - AacEldAnalysis::kDelay];
        signal += ref * ref;
        error += (out[i] - ref) * (out[i] - ref);
    }
    const double snr = 10 * std::log10(signal / error);
    std::printf("filterbank round trip SNR %.1f dB\n", snr);
    EXPECT_GT(snr, 90.0);
}

TEST(AacEldAnalysis, StrideSelectsOneChannelAndResetForgetsHistory) {
    std::vector<float> interleaved(2 * N), mono(N);
    for (int i = 0; i < N; ++i) {
        mono[i] = std::sin(i * 0.1f) * 1000;
        interleaved[2 * i] = 5000;  // the other channel
        interleaved[2 * i + 1] = mono[i];
    }
    AacEldAnalysis a, b;
    std::vector<float> outA(N), outB(N);
    a.process(interleaved.data() + 1, 2, outA.data());
    b.process(mono.data(), 1, outB.data());
    EXPECT_EQ(outA, outB);

    a.reset();
    a.process(mono.data(), 1, outA.data());
    EXPECT_EQ(outA, outB);
}

}  // namespace
}  // namespace kestrune
