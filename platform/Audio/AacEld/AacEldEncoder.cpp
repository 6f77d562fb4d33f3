#include "platform/Audio/AacEld/AacEldEncoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "platform/Audio/AacEld/AacEldBitWriter.h"
#include "platform/Audio/AacEld/AacEldFilterbank.h"
#include "platform/Audio/AacEld/AacEldHuffman.h"
#include "platform/Audio/AacEld/AacEldPsychoModel.h"
#include "platform/Audio/AacEld/AacEldTables.h"

namespace kestrune {

namespace {

using aaceld::kSwbOffset512;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrame = 512;
constexpr int kBands = 36;
constexpr int kMaxAccessUnitBits = 6144 * kChannels;  // the decoder's input buffer for one pair
constexpr float kPcmScale = 32768.0f;
constexpr float kRounding = 0.4054f;                   // quantizer dead zone
constexpr int kSectionHeaderBits = 4 + 5;
constexpr int kInfinity = std::numeric_limits<int>::max() / 4;
constexpr int kNoiseBook = 13;            // perceptual noise substitution
constexpr int kBooks = kNoiseBook + 1;
constexpr int kNoiseStartLine = 107;      // noise substitution from 5 kHz up
constexpr float kNoiseTonality = 0.25f;   // only bands at most this tonal
constexpr int kNoiseMaxQ = 1;             // and only where the spectrum would be this coarse
constexpr int kNoiseOffset = 90;          // noise energies count from global_gain - 90
constexpr int kNoiseFirstBias = 256;      // the first noise energy is sent as 9 bits plus this
constexpr int kNoiseMin = -155, kNoiseMax = 100;  // the energies decoders reproduce

constexpr std::array<uint8_t, 4> kAudioSpecificConfig = {0xF8, 0xE6, 0x40, 0x00};

// Audio bandwidth for a total bit rate: what is spent above it costs more than it brings.
int bandwidthHz(int kbps) {
    static constexpr std::array<std::pair<int, int>, 7> table = {
        {{16, 5000}, {32, 8000}, {48, 11000}, {64, 14000}, {96, 17000}, {128, 20000}, {160, 24000}}};
    if (kbps <= table.front().first) return table.front().second;
    for (size_t i = 1; i < table.size(); ++i) {
        if (kbps <= table[i].first) {
            const auto [k0, f0] = table[i - 1];
            const auto [k1, f1] = table[i];
            return f0 + (f1 - f0) * (kbps - k0) / (k1 - k0);
        }
    }
    return table.back().second;
}

// Rounds to the nearest integer without a library call (values stay far inside int's range).
inline int roundToInt(float v) {
    const float shifted = v + 0.5f;
    int i = int(shifted);
    if (float(i) > shifted) --i;  // truncation went up for negatives
    return i;
}

// Perceptual entropy estimate of a band: about half a bit per line per doubling of energy over the
// allowed noise.
float perceptualEntropy(float energy, float threshold, int lines) {
    if (energy <= threshold || threshold <= 0) return 0;
    return 0.5f * lines * std::log2(energy / threshold);
}

// One quantization of a channel's spectrum and how it is coded.
struct Quantization {
    std::array<int, kFrame> q{};
    std::array<int, kBands> sf{};
    std::array<int, kBands> maxQ{};
    std::array<int, kBands> book{};
    std::array<bool, kBands> noise{};
    std::array<int, kBands> noiseEnergy{};  // as sent
    int globalGain = 100;
};

struct Channel {
    AacEldAnalysis analysis;
    std::array<float, kFrame> x{};       // spectrum
    std::array<float, kFrame> y{};       // |x|^(3/4)
    std::array<float, kBands> energy{};
    std::array<float, kBands> threshold{};
    std::array<float, kBands> base{};    // scalefactor meeting the threshold at offset 0
    std::array<int, kBands> sfMin{};     // finest scalefactor keeping magnitudes codable
    std::array<float, kBands> tonality{};
    std::array<bool, kBands> silent{};
    std::array<bool, kBands> noiseLike{};  // may be replaced by noise when coded coarsely
    std::array<int, kBands> wantedNoise{};  // 2 log2(band energy)
    Quantization now;  // the one being tried
    Quantization best;  // the finest that fitted so far
};

class AacEldEncoder final : public AudioEncoding {
public:
    explicit AacEldEncoder(int bitrateKbps)
        : kbps_(std::clamp(bitrateKbps, 8, 512)),
          frameBits_(double(kbps_) * 1000.0 * kFrame / kRate),
          reservoirMax_(std::min(3.0 * frameBits_, double(kMaxAccessUnitBits))),
          psycho_(channels_[0].analysis.lineEnergyPerUnitVariance()) {
        const int cutoffLine = bandwidthHz(kbps_) * 2 * kFrame / kRate;
        bandLimit_ = 0;
        while (bandLimit_ < kBands && kSwbOffset512[bandLimit_] < cutoffLine) ++bandLimit_;
        for (int sf = 0; sf < 256; ++sf) stepInverse_[sf] = std::pow(2.0f, -0.1875f * (sf - 100));
        for (int book = 1; book <= 11; ++book) {
            const std::array<int, 4> zeros{};
            zeroBitsPer4_[book] = aaceld::spectrumBits(book, zeros.data(), 4);
        }
    }

    int sampleRate() const override { return kRate; }
    int channels() const override { return kChannels; }
    int framesPerPacket() const override { return kFrame; }
    std::span<const uint8_t> audioSpecificConfig() const override { return kAudioSpecificConfig; }

    void encode(const float* interleaved, std::vector<uint8_t>& out) override {
        out.clear();
        analyse(interleaved);
        decideMidSide();
        for (auto& c : channels_) prepareQuantization(c);

        const int budget = int(std::min<double>(frameBits_ + reservoir_ * 0.5, kMaxAccessUnitBits)) & ~7;
        lastOffset_ = findOffset(budget);
        write(out);
        reservoir_ = std::clamp(reservoir_ + frameBits_ - 8.0 * out.size(), 0.0, reservoirMax_);
    }

private:
    // Finds the finest common scalefactor offset whose access unit fits `budget` bits and keeps its
    // quantization as `best`. Bits grow as the offset falls; the search starts from the last frame's
    // offset, as neighbouring frames are alike.
    int findOffset(int budget) {
        constexpr int kFinest = -128;
        constexpr int kCoarsest = 400;  // every band quantizes to zero
        bool fitted = false;
        auto fits = [&](int offset) {
            if (quantize(offset) > budget) return false;
            for (auto& c : channels_) c.best = c.now;
            bestMaxSfb_ = maxSfb_;
            bestMsMode_ = msMode_;
            fitted = true;
            return true;
        };
        int good = kCoarsest;   // fits
        int bad = kFinest - 1;  // does not fit
        const int start = std::clamp(lastOffset_, kFinest, kCoarsest);
        if (fits(start)) {
            good = start;
            for (int step = 1; good > kFinest; step *= 2) {
                const int t = std::max(good - step, kFinest);
                if (!fits(t)) {
                    bad = t;
                    break;
                }
                good = t;
            }
        } else {
            bad = start;
            for (int step = 1; bad < kCoarsest; step *= 2) {
                const int t = std::min(bad + step, kCoarsest);
                if (fits(t)) {
                    good = t;
                    break;
                }
                bad = t;
            }
        }
        while (good - bad > 1) {
            const int mid = bad + (good - bad) / 2;
            if (fits(mid)) good = mid;
            else bad = mid;
        }
        if (!fitted) {  // cannot happen: an all-zero unit is a few dozen bits
            quantize(kCoarsest);
            for (auto& c : channels_) c.best = c.now;
            bestMaxSfb_ = maxSfb_;
            bestMsMode_ = msMode_;
        }
        return good;
    }

    void analyse(const float* interleaved) {
        for (int ch = 0; ch < kChannels; ++ch) {
            float* pcm = input_.data();
            for (int i = 0; i < kFrame; ++i) {
                const float v = interleaved[i * kChannels + ch];
                // NaN and infinities carry no audio; anything else is clipped to full scale.
                pcm[i] = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) * kPcmScale : 0.0f;
            }
            Channel& c = channels_[ch];
            c.analysis.process(pcm, 1, c.x.data());
            for (int i = kSwbOffset512[bandLimit_]; i < kFrame; ++i) c.x[i] = 0;
            psycho_.analyse(c.x.data(), bandLimit_, c.energy.data(), c.threshold.data(), c.tonality.data());
        }
    }

    void decideMidSide() {
        Channel& l = channels_[0];
        Channel& r = channels_[1];
        for (int b = 0; b < bandLimit_; ++b) {
            const int lo = kSwbOffset512[b], hi = kSwbOffset512[b + 1];
            float cross = 0;
            for (int i = lo; i < hi; ++i) cross += l.x[i] * r.x[i];
            const float eM = 0.25f * (l.energy[b] + r.energy[b] + 2 * cross);
            const float eS = std::max(0.0f, 0.25f * (l.energy[b] + r.energy[b] - 2 * cross));
            // Left and right each receive the noise of both mid and side.
            const float thr = 0.5f * std::min(l.threshold[b], r.threshold[b]);
            const int lines = hi - lo;
            const float peLR = perceptualEntropy(l.energy[b], l.threshold[b], lines) +
                               perceptualEntropy(r.energy[b], r.threshold[b], lines);
            const float peMS = perceptualEntropy(eM, thr, lines) + perceptualEntropy(eS, thr, lines);
            ms_[b] = peMS < peLR;
            if (!ms_[b]) continue;
            for (int i = lo; i < hi; ++i) {
                const float m = 0.5f * (l.x[i] + r.x[i]);
                const float s = 0.5f * (l.x[i] - r.x[i]);
                l.x[i] = m;
                r.x[i] = s;
            }
            l.energy[b] = eM;
            r.energy[b] = eS;
            l.threshold[b] = r.threshold[b] = thr;
        }
        for (int b = bandLimit_; b < kBands; ++b) ms_[b] = false;
    }

    // Per band: the scalefactor whose quantization noise matches the allowed noise, from the usual
    // estimate noise = (16/108) * 2^(3(sf-100)/8) * sum sqrt|x|.
    void prepareQuantization(Channel& c) {
        for (int b = 0; b < bandLimit_; ++b) {
            const int lo = kSwbOffset512[b], hi = kSwbOffset512[b + 1];
            float sumRoot = 0, yMax = 0;
            for (int i = lo; i < hi; ++i) {
                const float root = std::sqrt(std::fabs(c.x[i]));
                sumRoot += root;
                c.y[i] = root * std::sqrt(root);
                yMax = std::max(yMax, c.y[i]);
            }
            c.silent[b] = yMax < 1e-3f;
            // Noise-like, audible bands high enough up may be sent as their energy alone (see quantizeChannel).
            c.noiseLike[b] = !c.silent[b] && !ms_[b] && lo >= kNoiseStartLine && c.tonality[b] <= kNoiseTonality &&
                             c.energy[b] > c.threshold[b];
            if (c.noiseLike[b])
                c.wantedNoise[b] = std::clamp(int(std::lround(2.0f * std::log2(c.energy[b]))), kNoiseMin, kNoiseMax);
            if (c.silent[b]) continue;
            c.base[b] = 100.0f + (8.0f / 3.0f) * std::log2(c.threshold[b] / (0.148f * sumRoot));
            c.sfMin[b] = std::clamp(int(std::ceil(100.0f + (16.0f / 3.0f) * std::log2(yMax / 8000.0f))), 0, 255);
        }
    }

    int quantizeBand(Channel& c, int b) {
        const int lo = kSwbOffset512[b], hi = kSwbOffset512[b + 1];
        const float scale = stepInverse_[c.now.sf[b]];
        int maxQ = 0;
        for (int i = lo; i < hi; ++i) {
            int v = std::min(int(c.y[i] * scale + kRounding), aaceld::kMaxQuantized);
            maxQ = std::max(maxQ, v);
            c.now.q[i] = c.x[i] < 0 ? -v : v;
        }
        return maxQ;
    }

    void quantizeChannel(Channel& c, int offset) {
        int previous = -1;
        for (int b = 0; b < bandLimit_; ++b) {
            const int lo = kSwbOffset512[b], hi = kSwbOffset512[b + 1];
            c.now.noise[b] = false;
            if (c.silent[b]) {
                std::fill(c.now.q.begin() + lo, c.now.q.begin() + hi, 0);
                c.now.maxQ[b] = 0;
                continue;
            }
            c.now.sf[b] = std::clamp(roundToInt(c.base[b] + float(offset)), c.sfMin[b], 255);
            c.now.maxQ[b] = quantizeBand(c, b);
            // Consecutive coded scalefactors differ by at most 60.
            if (c.now.maxQ[b] != 0 && previous >= 0 && (c.now.sf[b] > previous + 60 || c.now.sf[b] < previous - 60)) {
                c.now.sf[b] = std::clamp(c.now.sf[b], previous - 60, previous + 60);
                c.now.maxQ[b] = quantizeBand(c, b);
            }
            // Noise coded this coarsely is mostly holes: the decoder's own noise at the band's energy
            // sounds closer and costs a few bits.
            if (c.now.maxQ[b] <= kNoiseMaxQ && c.noiseLike[b]) {
                c.now.noise[b] = true;
                c.now.maxQ[b] = 0;
                std::fill(c.now.q.begin() + lo, c.now.q.begin() + hi, 0);
                continue;
            }
            if (c.now.maxQ[b] == 0) continue;
            if (previous < 0) c.now.globalGain = c.now.sf[b];
            previous = c.now.sf[b];
        }
        if (previous < 0) c.now.globalGain = 100;
        for (int b = bandLimit_; b < kBands; ++b) {
            c.now.maxQ[b] = 0;
            c.now.noise[b] = false;
        }
        // Noise energies: the first is sent in 9 bits relative to global_gain, the rest as differences.
        int previousNoise = kInfinity;
        for (int b = 0; b < bandLimit_; ++b) {
            if (!c.now.noise[b]) continue;
            int e = c.wantedNoise[b];
            if (previousNoise == kInfinity) {
                const int base = c.now.globalGain - kNoiseOffset - kNoiseFirstBias;
                e = std::clamp(e, base, base + 511);
            } else {
                e = std::clamp(e, previousNoise - 60, previousNoise + 60);
            }
            c.now.noiseEnergy[b] = e;
            previousNoise = e;
        }
    }

    // Chooses the codebook of every band with the fewest bits, section headers included; returns the
    // bits of section data, scalefactors and spectral data.
    int sectionChannel(Channel& c, int maxSfb) {
        std::array<std::array<int, kBooks>, kBands> cost;   // rows 0 .. maxSfb-1 are filled below
        std::array<std::array<int8_t, kBooks>, kBands> from;
        std::array<int, kBooks> total;
        int scalefactorBits = 0;
        int previousSf = c.now.globalGain;
        int previousNoise = kInfinity;
        for (int b = 0; b < maxSfb; ++b) {
            const int lo = kSwbOffset512[b], width = kSwbOffset512[b + 1] - lo;
            auto& bc = cost[b];
            bc.fill(kInfinity);
            if (c.now.noise[b]) {
                bc[kNoiseBook] = 0;
                scalefactorBits += previousNoise == kInfinity ? 9 : aaceld::scalefactorBits(c.now.noiseEnergy[b] - previousNoise);
                previousNoise = c.now.noiseEnergy[b];
            } else if (c.now.maxQ[b] == 0) {
                bc[0] = 0;
                // An all-zero band may join a neighbouring section: its zeros plus a repeated scalefactor.
                for (int book = 1; book <= 11; ++book)
                    bc[book] = zeroBitsPer4_[book] * (width / 4) + 1;
            } else {
                const int first = aaceld::smallestBook(c.now.maxQ[b]);
                // Its own pair of books and the next pair up, and the escape book next to a band that
                // needs it: the choices that let it join a neighbour's section.
                const int last = std::min(aaceld::kEscapeBook, first + 3);
                for (int book = first; book <= last; book += 2) {
                    if (book == aaceld::kEscapeBook) bc[book] = aaceld::spectrumBits(book, &c.now.q[lo], width);
                    else aaceld::pairBits(book, &c.now.q[lo], width, &bc[book]);
                }
                const int escapeFrom = aaceld::kBookLargest[aaceld::kEscapeBook - 1];
                if (last < aaceld::kEscapeBook &&
                    ((b > 0 && c.now.maxQ[b - 1] > escapeFrom) || (b + 1 < maxSfb && c.now.maxQ[b + 1] > escapeFrom)))
                    bc[aaceld::kEscapeBook] = aaceld::spectrumBits(aaceld::kEscapeBook, &c.now.q[lo], width);
                scalefactorBits += aaceld::scalefactorBits(c.now.sf[b] - previousSf);
                previousSf = c.now.sf[b];
            }
        }
        // Dynamic programme over (band, book): continue the current section or open a new one.
        int bestBook = 0;
        for (int book = 0; book < kBooks; ++book) {
            total[book] = maxSfb > 0 ? std::min(kSectionHeaderBits + cost[0][book], kInfinity) : 0;
            if (total[book] < total[bestBook]) bestBook = book;
        }
        for (int b = 1; b < maxSfb; ++b) {
            const int open = total[bestBook] + kSectionHeaderBits;
            const int8_t opener = int8_t(bestBook);
            int nextBest = 0;
            for (int book = 0; book < kBooks; ++book) {
                const int stay = total[book];
                const bool keep = stay <= open;
                total[book] = std::min((keep ? stay : open) + cost[b][book], kInfinity);
                from[b][book] = keep ? int8_t(book) : opener;
                if (total[book] < total[nextBest]) nextBest = book;
            }
            bestBook = nextBest;
        }
        if (maxSfb == 0) return 0;
        int book = 0;
        for (int k = 1; k < kBooks; ++k)
            if (total[k] < total[book]) book = k;
        for (int b = maxSfb - 1; b >= 0; --b) {
            c.now.book[b] = book;
            if (b > 0) book = from[b][book];
        }
        // Exact count, with the extra length fields of sections longer than 30 bands.
        int bits = scalefactorBits;
        for (int b = 0; b < maxSfb;) {
            int e = b;
            while (e < maxSfb && c.now.book[e] == c.now.book[b]) ++e;
            bits += 4 + 5 * ((e - b) / 31 + 1);
            for (int k = b; k < e; ++k) bits += cost[k][c.now.book[b]] < kInfinity ? cost[k][c.now.book[b]] : 0;
            b = e;
        }
        return bits;
    }

    // Quantizes both channels at `offset` and returns the bits of the whole access unit, padding included.
    int quantize(int offset) {
        for (auto& c : channels_) quantizeChannel(c, offset);
        maxSfb_ = 0;
        for (auto& c : channels_)
            for (int b = 0; b < bandLimit_; ++b)
                if (c.now.maxQ[b] != 0 || c.now.noise[b]) maxSfb_ = std::max(maxSfb_, b + 1);
        msMode_ = 0;
        int msBands = 0;
        for (int b = 0; b < maxSfb_; ++b) msBands += ms_[b];
        if (msBands == maxSfb_ && maxSfb_ > 0) msMode_ = 2;
        else if (msBands > 0) msMode_ = 1;
        int bits = 6 + 2 + (msMode_ == 1 ? maxSfb_ : 0);
        for (auto& c : channels_) bits += 8 + sectionChannel(c, maxSfb_) + 1;
        return (bits + 7) & ~7;
    }

    void write(std::vector<uint8_t>& out) {
        AacEldBitWriter w(out);
        w.put(uint32_t(bestMaxSfb_), 6);
        w.put(uint32_t(bestMsMode_), 2);
        if (bestMsMode_ == 1)
            for (int b = 0; b < bestMaxSfb_; ++b) w.put(ms_[b] ? 1 : 0, 1);
        for (auto& c : channels_) {
            w.put(uint32_t(c.best.globalGain), 8);
            for (int b = 0; b < bestMaxSfb_;) {
                int e = b;
                while (e < bestMaxSfb_ && c.best.book[e] == c.best.book[b]) ++e;
                w.put(uint32_t(c.best.book[b]), 4);
                int length = e - b;
                while (length >= 31) {
                    w.put(31, 5);
                    length -= 31;
                }
                w.put(uint32_t(length), 5);
                b = e;
            }
            int previous = c.best.globalGain;
            int previousNoise = kInfinity;
            for (int b = 0; b < bestMaxSfb_; ++b) {
                if (c.best.book[b] == 0) continue;
                if (c.best.book[b] == kNoiseBook) {
                    if (previousNoise == kInfinity)
                        w.put(uint32_t(c.best.noiseEnergy[b] - (c.best.globalGain - kNoiseOffset - kNoiseFirstBias)), 9);
                    else
                        aaceld::writeScalefactor(w, c.best.noiseEnergy[b] - previousNoise);
                    previousNoise = c.best.noiseEnergy[b];
                    continue;
                }
                const int sf = c.best.maxQ[b] == 0 ? previous : c.best.sf[b];
                aaceld::writeScalefactor(w, sf - previous);
                previous = sf;
            }
            w.put(0, 1);  // no temporal noise shaping
            for (int b = 0; b < bestMaxSfb_; ++b) {
                if (c.best.book[b] == 0 || c.best.book[b] == kNoiseBook) continue;
                const int lo = kSwbOffset512[b];
                aaceld::writeSpectrum(w, c.best.book[b], &c.best.q[lo], kSwbOffset512[b + 1] - lo);
            }
        }
        w.alignToByte();
    }

    const int kbps_;
    const double frameBits_;
    const double reservoirMax_;
    std::array<Channel, kChannels> channels_;
    AacEldPsychoModel psycho_;
    std::array<float, kFrame> input_{};
    std::array<float, 256> stepInverse_{};
    std::array<int, 12> zeroBitsPer4_{};  // bits of four zero lines per book
    std::array<bool, kBands> ms_{};
    int bandLimit_ = kBands;
    int maxSfb_ = 0;
    int msMode_ = 0;
    int bestMaxSfb_ = 0;
    int bestMsMode_ = 0;
    double reservoir_ = 0;
    int lastOffset_ = 0;
};

}  // namespace

std::unique_ptr<AudioEncoding> makeAacEldEncoder(int bitrateKbps) {
    return std::make_unique<AacEldEncoder>(bitrateKbps);
}

}  // namespace kestrune
