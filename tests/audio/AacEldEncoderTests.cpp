// AAC-ELD encoder round trips through libavcodec's decoder, with bitstream errors fatal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/Audio/AacEld/AacEldEncoder.h"
#include "platform/Audio/AacEld/AacEldFilterbank.h"
#include "tests/fixtures/peer/AacDecoder.h"

namespace kestrune {
namespace {

// Feeds synthetic and spoken stereo signals through the encoder in blocks of 512 frames, decodes
// each packet at once and judges the result against the input. Generators build an interleaved
// buffer, roundTrip turns it into decoded samples plus packet statistics, and the comparison
// helpers shift the input by the decoder's delay before measuring. Comparisons start four frames
// in, once the overlapping transform has settled. A rejected packet ends a round trip early and
// clears ok, so callers assert that flag before they use the figures.
constexpr int kRate = 48000;
constexpr int kFrame = 512;
// libavcodec skips the window's leading zeros, so it returns the input this many samples late.
constexpr int kDecoderDelay = AacEldAnalysis::kDelay - AacEldAnalysis::kLeadingZeros;
constexpr size_t kMaxPacketBytes = 6144 * 2 / 8;  // the decoder's input buffer for a channel pair

using Pcm = std::vector<float>;  // interleaved stereo

// Calls sample once per frame in rising order, so a generator that draws from a seeded random
// engine gives the same buffer on each run. The length is truncated to whole frames: 0.05 s gives
// 2400 frames, or 4800 floats.
Pcm makeSignal(double seconds, const std::function<std::pair<float, float>(int)>& sample) {
    const int frames = int(seconds * kRate);
    Pcm pcm(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) std::tie(pcm[2 * i], pcm[2 * i + 1]) = sample(i);
    return pcm;
}

Pcm sine(double hz, float amplitude, double seconds) {
    return makeSignal(seconds, [=](int i) {
        const float v = amplitude * float(std::sin(2 * M_PI * hz * i / kRate));
        return std::pair{v, v};
    });
}

Pcm twoTone(double seconds) {
    return makeSignal(seconds, [](int i) {
        const double t = double(i) / kRate;
        const float l = float(0.4 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 3000 * t));
        const float r = float(0.2 * std::sin(2 * M_PI * 440 * t) + 0.4 * std::sin(2 * M_PI * 3000 * t));
        return std::pair{l, r};
    });
}

// The fixed seed makes a failure repeatable. The engine and distribution are captured by
// reference, which works because makeSignal has finished calling the lambda before they go out of
// scope.
Pcm whiteNoise(float amplitude, double seconds, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    return makeSignal(seconds, [&](int) { return std::pair{u(rng), u(rng)}; });
}

// Speech from espeak-ng, resampled by sox to 48 kHz stereo float.
Pcm speech() {
    // mkdtemp replaces the trailing X characters in place, so this has to be a writable array, and
    // dir points into it.
    char dirTemplate[] = "/tmp/kestrune-aac-speech-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) return {};
    const std::string wav = std::string(dir) + "/speech.wav";
    const std::string raw = std::string(dir) + "/speech.raw";
    const std::string say = "espeak-ng -w " + wav +
                            " 'The quick brown fox jumps over the lazy dog. Audio from the desktop reaches the "
                            "phone a few milliseconds later, packet by packet.' 2>/dev/null";
    const std::string convert = "sox " + wav + " -r 48000 -c 2 -e floating-point -b 32 -t raw " + raw + " 2>/dev/null";
    Pcm pcm;
    // The conversion runs only if synthesis succeeded. When either tool fails or is absent, pcm
    // stays empty and the callers' size assertions report it.
    if (std::system(say.c_str()) == 0 && std::system(convert.c_str()) == 0) {
        std::ifstream in(raw, std::ios::binary);
        float v;
        while (in.read(reinterpret_cast<char*>(&v), sizeof v)) pcm.push_back(v);
    }
    // The files go first because remove can delete a directory only once it is empty.
    std::remove(raw.c_str());
    std::remove(wav.c_str());
    std::remove(dir);
    return pcm;
}

struct RoundTrip {
    Pcm decoded;
    size_t packets = 0;
    size_t bytes = 0;
    size_t largest = 0;
    bool ok = true;
    // Averages over the audio time that the packets cover, 512/48000 s each. One packet of 85
    // bytes gives 85 * 8 * 93.75 / 1000 = 63.75 kbps, and no packets give 0 instead of a division
    // by zero.
    double kbps() const { return packets ? bytes * 8.0 * kRate / (double(packets) * kFrame) / 1000.0 : 0; }
};

// Encodes whole frames of `in` (the last one zero-padded) and decodes every packet.
RoundTrip roundTrip(const Pcm& in, int kbps) {
    auto encoder = makeAacEldEncoder(kbps);
    fixtures::AacDecoder decoder(encoder->audioSpecificConfig());
    RoundTrip r;
    std::vector<float> frame(2 * kFrame);
    std::vector<uint8_t> packet;
    for (size_t start = 0; start < in.size(); start += 2 * kFrame) {
        const size_t n = std::min(in.size() - start, size_t(2 * kFrame));
        // Clearing first keeps the previous block's tail out of a short last one. An input of
        // 48000 floats makes 47 packets: 46 full blocks of 1024 floats and one with 896 followed
        // by zeros.
        std::fill(frame.begin(), frame.end(), 0.0f);
        std::copy_n(in.begin() + long(start), n, frame.begin());
        encoder->encode(frame.data(), packet);
        std::string error;
        if (!decoder.decode(packet, r.decoded, &error)) {
            ADD_FAILURE() << "packet " << r.packets << " (" << packet.size() << " bytes) rejected: " << error;
            r.ok = false;
            return r;
        }
        ++r.packets;
        r.bytes += packet.size();
        r.largest = std::max(r.largest, packet.size());
    }
    return r;
}

// Time-domain SNR over both channels once the decoder has settled, with the decoder's delay.
double snrDb(const Pcm& ref, const Pcm& out, int delay = kDecoderDelay) {
    double signal = 0, error = 0;
    const size_t frames = std::min(ref.size(), out.size()) / 2;
    for (size_t i = 4 * kFrame; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            // The subtraction is unsigned and would wrap if delay were larger than i. Since i
            // starts at 2048, delays up to that many samples stay inside ref.
            const double x = ref[2 * (i - delay) + c];
            const double y = out[2 * i + c];
            signal += x * x;
            error += (y - x) * (y - x);
        }
    }
    return 10 * std::log10(signal / std::max(error, 1e-30));
}

// In-place radix-2 transform without scaling; the length must be a power of two. The reordering
// comes first so that each pass can combine adjacent half-size results without a second buffer.
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // j counts in bit-reversed order, with the inner loop carrying from the top bit downward. For
    // n = 8, i = 1 gives j = 4 and i = 2 gives j = 2. Swapping only when i < j keeps a pair from
    // being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

struct Spectral {
    double inBandSnrDb = 0;  // from complex spectra below the limit
    double errorDb = 0;      // RMS difference of log power spectra where the original has energy
};

// Compares Hann-windowed 1024-point spectra of both channels below `maxHz`.
Spectral spectralCompare(const Pcm& ref, const Pcm& out, double maxHz, int delay = kDecoderDelay) {
    constexpr size_t n = 1024;
    // For 12 kHz this is 12000 * 1024 / 48000 = 256. The loops below start at bin 1, which leaves
    // out DC.
    const size_t maxBin = size_t(maxHz * n / kRate);
    const size_t frames = std::min(ref.size(), out.size()) / 2;
    std::vector<double> window(n);
    for (size_t i = 0; i < n; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / n);
    double signal = 0, error = 0, logSum = 0;
    size_t logCount = 0;
    std::vector<std::complex<double>> a(n), b(n);
    // Segments advance by half a window, so samples that the Hann taper suppresses in one segment
    // carry weight in a neighbouring one.
    for (size_t start = 4 * kFrame; start + n <= frames; start += n / 2) {
        for (int c = 0; c < 2; ++c) {
            for (size_t i = 0; i < n; ++i) {
                a[i] = ref[2 * (start + i - delay) + c] * window[i];
                b[i] = out[2 * (start + i) + c] * window[i];
            }
            fft(a);
            fft(b);
            double peak = 0;
            for (size_t k = 1; k < maxBin; ++k) peak = std::max(peak, std::norm(a[k]));
            for (size_t k = 1; k < maxBin; ++k) {
                signal += std::norm(a[k]);
                error += std::norm(a[k] - b[k]);
                // Bins within 50 dB of the segment's peak, and above 16-bit quantization noise.
                if (std::norm(a[k]) > std::max(peak * 1e-5, 1e-8)) {
                    // The small offsets keep the logarithm finite when the decoded bin is empty.
                    // Twice the original's power gives about 3 dB and half gives about -3 dB,
                    // which count the same once squared.
                    const double d = 10 * std::log10((std::norm(b[k]) + 1e-12) / (std::norm(a[k]) + 1e-12));
                    logSum += d * d;
                    ++logCount;
                }
            }
        }
    }
    return {10 * std::log10(signal / std::max(error, 1e-30)), logCount ? std::sqrt(logSum / logCount) : 0};
}

TEST(AacEldEncoder, DescribesItsStreamAndTheDecoderAgrees) {
    auto encoder = makeAacEldEncoder(64);
    EXPECT_EQ(encoder->sampleRate(), 48000);
    EXPECT_EQ(encoder->channels(), 2);
    EXPECT_EQ(encoder->framesPerPacket(), 512);
    const std::vector<uint8_t> asc(encoder->audioSpecificConfig().begin(), encoder->audioSpecificConfig().end());
    EXPECT_EQ(asc, (std::vector<uint8_t>{0xF8, 0xE6, 0x40, 0x00}));

    fixtures::AacDecoder decoder(encoder->audioSpecificConfig());
    const Pcm in = sine(1000, 0.5f, 0.05);
    std::vector<uint8_t> packet(4000, 0xAB);  // stale contents must go
    encoder->encode(in.data(), packet);
    EXPECT_LT(packet.size(), 4000u);
    Pcm out;
    ASSERT_TRUE(decoder.decode(packet, out));
    EXPECT_EQ(decoder.profileName(), "ELD");
    // FFmpeg 5.1 leaves the rate of ELD streams unset; a decoder that reports one must say 48 kHz.
    if (decoder.sampleRate() != 0) {
        EXPECT_EQ(decoder.sampleRate(), 48000);
    }
    EXPECT_EQ(decoder.channels(), 2);
    // The first packet already yields a full block: the codec delay shows up as a shift of the
    // samples, not as missing output.
    EXPECT_EQ(out.size(), size_t(2 * kFrame));
}

struct QualityCase {
    const char* name;
    std::function<Pcm()> signal;
    double minSnrDb;        // full band, time domain
    double minInBandSnrDb;  // below 12 kHz
    double maxSpectralErrorDb;
};

TEST(AacEldEncoder, RoundTripQualityAt64Kbps) {
    // The in-band figure reaches up to 12 kHz, past the point where noise stops being waveform
    // coded, so the noise case needs a low floor there too and leans on the spectral error.
    const std::vector<QualityCase> cases = {
        {"sine 1 kHz", [] { return sine(1000, 0.5f, 5); }, 42, 42, 2},
        {"two tones 440 Hz + 3 kHz", [] { return twoTone(5); }, 32, 32, 3},
        // Above 5 kHz noise is sent as its energy (the decoder makes its own), so the waveform SNR of
        // white noise stays near 0 dB while its spectrum is kept.
        {"white noise", [] { return whiteNoise(0.25f, 5); }, -3, -3, 8},
        {"speech", speech, 17, 17, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Pcm in = c.signal();
        // The size counts floats of both channels, so kRate here amounts to half a second of
        // audio.
        ASSERT_GT(in.size(), size_t(kRate)) << "no signal (espeak-ng and sox are needed for speech)";
        const RoundTrip r = roundTrip(in, 64);
        ASSERT_TRUE(r.ok);
        // The comparisons index input and output with the same frame counter, so the decoded
        // length has to be exactly 512 frames per packet.
        ASSERT_EQ(r.decoded.size(), r.packets * 2 * kFrame);
        const double snr = snrDb(in, r.decoded);
        const Spectral s = spectralCompare(in, r.decoded, 12000);
        std::printf("%-26s 64 kbps: SNR %6.2f dB, in-band SNR %6.2f dB, spectral error %5.2f dB, %.1f kbps\n",
                    c.name, snr, s.inBandSnrDb, s.errorDb, r.kbps());
        EXPECT_GT(snr, c.minSnrDb);
        EXPECT_GT(s.inBandSnrDb, c.minInBandSnrDb);
        EXPECT_LT(s.errorDb, c.maxSpectralErrorDb);
    }
}

TEST(AacEldEncoder, HostileInputStillDecodes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Hostile {
        const char* name;
        Pcm pcm;
        // Set for inputs made up entirely of zeros or non-finite samples; the decoded output must
        // then be exactly zero, not just quiet.
        bool silentOutput;
    };
    std::vector<Hostile> inputs = {
        {"silence", Pcm(size_t(kRate), 0.0f), true},
        {"NaN", Pcm(size_t(kRate), nan), true},
        {"+inf and -inf", makeSignal(0.5, [&](int i) { return std::pair{inf, -inf + float(i)}; }), true},
        {"full-scale noise", whiteNoise(1.0f, 1), false},
        {"noise far over full scale", whiteNoise(1e6f, 1, 2), false},
        {"clipping square waves", makeSignal(1, [](int i) {
             const float a = (i / 240) % 2 ? 3.0f : -3.0f;   // 100 Hz
             const float b = (i / 8) % 2 ? 1.0f : -1.0f;     // 3 kHz
             return std::pair{a, b};
         }), false},
        {"Nyquist and DC", makeSignal(1, [](int i) { return std::pair{i % 2 ? 1.0f : -1.0f, 1.0f}; }), false},
        {"impulses", makeSignal(1, [](int i) { return std::pair{i % 4096 == 0 ? 1.0f : 0.0f, i % 777 == 0 ? -1.0f : 0.0f}; }),
         false},
        {"denormals and extremes", makeSignal(1, [](int i) {
             const float values[] = {1e-40f, -1e-42f, std::numeric_limits<float>::max(), -1e30f, 0.0f};
             return std::pair{values[i % 5], values[(i / 3) % 5]};
         }), false},
        {"signal with NaN holes", makeSignal(1, [&](int i) {
             const float v = 0.5f * float(std::sin(i * 0.05));
             // The holes recur every 7 samples on the left and every 11 on the right, so each full
             // block contains many of them.
             return std::pair{i % 7 == 0 ? nan : v, i % 11 == 0 ? inf : v};
         }), false},
    };
    // The average packet ranges from about 11 bytes at 8 kbps to about 683 at 512 kbps. Each
    // combination gets a new encoder and decoder from roundTrip, so state upset by one input
    // cannot affect the next.
    for (int kbps : {8, 32, 64, 128, 512}) {
        for (const auto& h : inputs) {
            SCOPED_TRACE(std::string(h.name) + " at " + std::to_string(kbps) + " kbps");
            const RoundTrip r = roundTrip(h.pcm, kbps);
            ASSERT_TRUE(r.ok);
            EXPECT_LE(r.largest, kMaxPacketBytes);
            float peak = 0;
            for (float v : r.decoded) {
                // Finiteness is asserted before the maximum is taken, because std::max(peak, NaN)
                // returns peak and would hide the NaN.
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, std::fabs(v));
            }
            if (h.silentOutput) {
                EXPECT_EQ(peak, 0.0f);
            }
        }
    }
}

TEST(AacEldEncoder, AverageBitrateFollowsTheTarget) {
    // Ten seconds of a busy signal: tones, noise and level changes, so every frame wants bits.
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0, 1);
    const Pcm music = makeSignal(10, [&](int i) {
        const double t = double(i) / kRate;
        const float level = 0.05f + 0.1f * float(1 + std::sin(2 * M_PI * 0.7 * t));
        const float tones = float(0.2 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 1320 * t));
        return std::pair{tones + level * g(rng), tones * 0.8f + level * g(rng)};
    });
    const Pcm voice = speech();
    // This also guards the loop below, which would never end if voice were empty.
    ASSERT_GT(voice.size(), size_t(kRate));
    Pcm speech10s;
    while (speech10s.size() < size_t(10 * kRate * 2)) speech10s.insert(speech10s.end(), voice.begin(), voice.end());
    speech10s.resize(size_t(10 * kRate * 2));

    for (int kbps : {32, 64, 128}) {
        for (const Pcm* signal : std::vector<const Pcm*>{&music, &speech10s}) {
            const RoundTrip r = roundTrip(*signal, kbps);
            ASSERT_TRUE(r.ok);
            std::printf("%s target %3d kbps: average %.1f kbps, largest packet %zu bytes\n",
                        signal == &music ? "music " : "speech", kbps, r.kbps(), r.largest);
            EXPECT_NEAR(r.kbps(), kbps, kbps * 0.1);
            // A frame may draw on the reservoir (at most 3 frames' worth, half of it at once), never more.
            const double frameBytes = kbps * 1000.0 * kFrame / kRate / 8;
            // The factor is the frame's own share plus half of three more. At 64 kbps a share is
            // 85.3 bytes, so the limit is about 213 bytes.
            EXPECT_LE(double(r.largest), 2.5 * frameBytes);
        }
    }
}

// Tries each lag from 0 to 2047 and keeps the one where the left input and output correlate most.
// Noise suits this because it resembles itself only at zero shift, while a steady tone would peak
// again after each period.
TEST(AacEldEncoder, DelayMatchesTheFilterbank) {
    const Pcm in = whiteNoise(0.3f, 2, 9);
    const RoundTrip r = roundTrip(in, 128);
    ASSERT_TRUE(r.ok);
    int bestLag = -1;
    // Starting at zero admits only positive correlations; if there is none, bestLag stays -1.
    double best = 0;
    for (int lag = 0; lag < 4 * kFrame; ++lag) {
        double xy = 0;
        // The sum begins 2048 frames in, so i - lag is at least 1 even at the largest lag.
        for (size_t i = 4 * kFrame; i + 4 * kFrame < in.size() / 2; ++i) xy += double(in[2 * (i - lag)]) * r.decoded[2 * i];
        if (xy > best) {
            best = xy;
            bestLag = lag;
        }
    }
    std::printf("measured delay %d samples (filterbank %d, less %d leading window zeros)\n", bestLag,
                AacEldAnalysis::kDelay, AacEldAnalysis::kLeadingZeros);
    EXPECT_EQ(bestLag, kDecoderDelay);
}

}  // namespace
}  // namespace kestrune
