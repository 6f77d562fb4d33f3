#include "platform/Audio/AacEld/AacEldFilterbank.h"

#include <algorithm>
#include <cstring>

#include "platform/Audio/AacEld/AacEldTables.h"

namespace kestrune {

namespace {

// The analysis kernel is cos(pi/N (n - N/2 + 1/2)(k + 1/2)) over n = 0 .. 4N-1; with j = n - N/2 it is
// the DCT-IV kernel of j, which is even around j = -1/2, odd around j = N - 1/2 and changes sign every
// 2N. Folding maps every j onto one of the N DCT-IV inputs with a sign.
void foldPosition(int j, int n, int& index, float& sign) {
    sign = 1.0f;
    while (j < 0 || j >= 2 * n) {
        if (j < 0) {
            if (j >= -n) {
                j = -1 - j;
                break;
            }
            j += 2 * n;
        } else {
            j -= 2 * n;
        }
        sign = -sign;
    }
    if (j >= n) {
        j = 2 * n - 1 - j;
        sign = -sign;
    }
    index = j;
}

// Synthesis with the unscaled kernel, windowed and overlapped four frames deep, returns -256 times the
// analysis input. Decoders scale their inverse transform; this factor makes the round trip unity.
constexpr float kOutputScale = 2.0f;

}  // namespace

AacEldAnalysis::AacEldAnalysis() : history_(kLength, 0.0f), taps_(kFrame), folded_(kFrame), dct_(kFrame) {
    std::vector<int> filled(kFrame, 0);
    double windowEnergy = 0;
    for (int n = 0; n < kLength; ++n) {
        const float w = aaceld::kEldWindow512[kLength - 1 - n];
        windowEnergy += double(w) * w;
        int index;
        float sign;
        foldPosition(n - kFrame / 2, kFrame, index, sign);
        Tap& tap = taps_[index];
        tap.index[filled[index]] = n;
        tap.weight[filled[index]] = sign * w * kOutputScale;
        ++filled[index];
    }
    // DCT-IV of white input: each line gets N/2 times the mean folded energy.
    lineGain_ = float(windowEnergy / kFrame * (kFrame / 2.0) * kOutputScale * kOutputScale);
}

void AacEldAnalysis::reset() { std::fill(history_.begin(), history_.end(), 0.0f); }

void AacEldAnalysis::process(const float* in, int stride, float* out) {
    std::memmove(history_.data(), history_.data() + kFrame, sizeof(float) * (kLength - kFrame));
    float* fresh = history_.data() + (kLength - kFrame);
    for (int i = 0; i < kFrame; ++i) fresh[i] = in[i * stride];
    const float* h = history_.data();
    for (int j = 0; j < kFrame; ++j) {
        const Tap& t = taps_[j];
        folded_[j] = t.weight[0] * h[t.index[0]] + t.weight[1] * h[t.index[1]] + t.weight[2] * h[t.index[2]] +
                     t.weight[3] * h[t.index[3]];
    }
    dct_.transform(folded_.data(), out);
}

}  // namespace kestrune
