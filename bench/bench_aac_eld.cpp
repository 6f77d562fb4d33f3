// AAC-ELD encoder speed and quality beside ffmpeg's own AAC-LC encoder, on the same input and bitrate.
// Prints the real-time factor of each on one core and the SNR of each after decoding.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Audio/AacEld/AacEldEncoder.h"
#include "tests/fixtures/peer/AacDecoder.h"

using namespace kestrune;

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 512;
constexpr int kDecoderDelay = 384;  // libavcodec's ELD output lags the input by this much
constexpr double kSeconds = 20;
constexpr int kKbps = 64;

using Pcm = std::vector<float>;

// Interleaved stereo with the same tone in both channels: 20 s at 48 kHz is 960000 frames, or
// 1920000 floats.
Pcm sine() {
    Pcm pcm(size_t(kSeconds * kRate) * 2);
    for (size_t i = 0; i < pcm.size() / 2; ++i)
        pcm[2 * i] = pcm[2 * i + 1] = 0.5f * float(std::sin(2 * M_PI * 1000 * double(i) / kRate));
    return pcm;
}

// The two tones have swapped strengths in the channels, so left and right differ and the stereo
// coding has real work to do.
Pcm twoTone() {
    Pcm pcm(size_t(kSeconds * kRate) * 2);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        const double t = double(i) / kRate;
        pcm[2 * i] = float(0.4 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 3000 * t));
        pcm[2 * i + 1] = float(0.2 * std::sin(2 * M_PI * 440 * t) + 0.4 * std::sin(2 * M_PI * 3000 * t));
    }
    return pcm;
}

// SNR after aligning by cross-correlation on the first channel within +-maxLag samples.
double alignedSnr(const Pcm& ref, const Pcm& out, int expectedLag, int maxLag) {
    const long frames = long(std::min(ref.size(), out.size()) / 2);
    auto snrAt = [&](int lag) {
        double s = 0, e = 0;
        // Half a second (24000 frames) is left out at each end. This keeps start-up and tail
        // effects out of the figure, and keeps i - lag inside the input for the lags used here, at
        // most 2048 either way.
        for (long i = kRate / 2; i < frames - kRate / 2; ++i) {
            for (int c = 0; c < 2; ++c) {
                // Output frame i is compared with input frame i - lag, so a positive lag means the
                // output comes late.
                const double x = ref[size_t(2 * (i - lag) + c)], y = out[size_t(2 * i + c)];
                s += x * x;
                e += (x - y) * (x - y);
            }
        }
        // The floor avoids a division by zero when the output matches exactly. An error a tenth of
        // the signal's amplitude gives 20 dB.
        return 10 * std::log10(s / std::max(e, 1e-30));
    };
    double best = -1e9;
    // Each lag is scored by its SNR over both channels and the best one wins. Output of a second
    // or less leaves no frames to compare: the logarithm is then minus infinity and the result
    // stays at -1e9.
    for (int lag = expectedLag - maxLag; lag <= expectedLag + maxLag; ++lag) best = std::max(best, snrAt(lag));
    return best;
}

// User plus system time. RUSAGE_CHILDREN counts only children that have ended and been waited for,
// which std::system() sees to before it returns.
double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec) + u.ru_utime.tv_usec * 1e-6 + double(u.ru_stime.tv_sec) + u.ru_stime.tv_usec * 1e-6;
}

struct Result {
    double realtime = 0;
    double snr = 0;
};

Result ours(const Pcm& in) {
    auto encoder = makeAacEldEncoder(kKbps);
    // Whole frames only; a shorter remainder would be dropped. The signals here divide evenly:
    // 1920000 / 1024 = 1875.
    const size_t frames = in.size() / (2 * kFrame);
    // Packets go into one buffer reserved up front, so the timed loop only encodes.
    std::vector<uint8_t> stream;
    // At 64 kbps a 512-sample frame comes to about 85 bytes, so 1536 a packet leaves ample room
    // and the inserts need not reallocate.
    stream.reserve(frames * 1536);
    // Packets carry no separators in `stream`; their sizes are what lets the decoding loop cut
    // them apart again.
    std::vector<size_t> sizes;
    sizes.reserve(frames);
    std::vector<uint8_t> packet;
    packet.reserve(1536);
    const double start = cpuSeconds(RUSAGE_SELF);
    for (size_t f = 0; f < frames; ++f) {
        encoder->encode(&in[f * 2 * kFrame], packet);
        stream.insert(stream.end(), packet.begin(), packet.end());
        sizes.push_back(packet.size());
    }
    const double used = cpuSeconds(RUSAGE_SELF) - start;
    // Decoding starts after the clock has been read, so it does not count as encoding time.
    fixtures::AacDecoder decoder(encoder->audioSpecificConfig());
    Pcm out;
    size_t offset = 0;
    for (size_t size : sizes) {
        // A rejected packet is reported and the offset still moves past it, so the next one is cut
        // at the right place.
        if (!decoder.decode(std::span(stream).subspan(offset, size), out)) std::fprintf(stderr, "packet rejected\n");
        offset += size;
    }
    // 1875 frames are 20 s of sound, so 0.1 s of CPU time gives 200. The lag is fixed at the
    // decoder's 384 frames, with no search.
    return {double(frames) * kFrame / kRate / used, alignedSnr(in, out, kDecoderDelay, 0)};
}

int run(const std::string& command) {
    const int rc = std::system(command.c_str());
    // A command that did not exit normally, for instance one killed by a signal, counts as -1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

Result ffmpegAacLc(const Pcm& in, const std::string& options) {
    // The process id keeps the files of runs going on side by side apart.
    const std::string dir = "/tmp/kestrune-bench-aac-" + std::to_string(getpid());
    run("mkdir -p " + dir);
    const std::string raw = dir + "/in.raw", m4a = dir + "/out.m4a", dec = dir + "/dec.raw";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ffmpeg opens it.
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size() * 4));
    // Time the encoder alone on one thread: a run that only decodes the input is subtracted.
    const std::string input = "ffmpeg -v error -y -threads 1 -f f32le -ar 48000 -ac 2 -i " + raw;
    const double t0 = cpuSeconds(RUSAGE_CHILDREN);
    const int rc = run(input + " -c:a aac -b:a " + std::to_string(kKbps) + "k " + options + " -threads 1 " + m4a);
    const double t1 = cpuSeconds(RUSAGE_CHILDREN);
    run(input + " -f null -");
    const double t2 = cpuSeconds(RUSAGE_CHILDREN);
    Result r;
    // If encoding or decoding fails, the result keeps its zeros.
    if (rc == 0 && run("ffmpeg -v error -y -i " + m4a + " -f f32le -ac 2 " + dec) == 0) {
        std::ifstream f(dec, std::ios::binary);
        Pcm out;
        float v;
        while (f.read(reinterpret_cast<char*>(&v), 4)) out.push_back(v);
        // The delay of this path is not fixed beforehand, so lags from -2048 to 2048 are tried.
        r.snr = alignedSnr(in, out, 0, 2048);
        // With 1.2 s for the full run and 0.2 s for reading alone, encoding took 1.0 s, which
        // gives 20. The floor covers a difference of zero or less.
        r.realtime = kSeconds / std::max((t1 - t0) - (t2 - t1), 1e-6);
    }
    run("rm -rf " + dir);
    return r;
}

}  // namespace

int main() {
    std::printf("AAC-ELD (ours) vs ffmpeg AAC-LC, %d kbps stereo 48 kHz, %.0f s per signal, one core\n", kKbps, kSeconds);
    std::printf("%-10s %14s %12s %14s %12s %10s %18s\n", "signal", "ELD x realtime", "ELD SNR dB", "LC x realtime",
                "LC SNR dB", "SNR diff", "LC no IS/PNS SNR");
    bool ok = true;
    for (const auto& [name, pcm] : {std::pair{"sine 1k", sine()}, std::pair{"two-tone", twoTone()}}) {
        const Result a = ours(pcm);
        const Result b = ffmpegAacLc(pcm, "");
        // ffmpeg's defaults include intensity stereo and noise substitution, which give up waveform
        // fidelity; this run shows its SNR without them.
        const Result c = ffmpegAacLc(pcm, "-aac_is 0 -aac_pns 0");
        std::printf("%-10s %14.0f %12.2f %14.0f %12.2f %10.2f %18.2f\n", name, a.realtime, a.snr, b.realtime, b.snr,
                    a.snr - b.snr, c.snr);
        // Against 30 dB for AAC-LC, 27.5 passes and 26.9 does not. The run without intensity
        // stereo and noise substitution is printed but not judged.
        ok = ok && a.realtime >= 100 && a.snr >= b.snr - 3;
    }
    std::printf("targets (>= 100x real time, SNR within 3 dB of AAC-LC): %s\n", ok ? "met" : "NOT met");
    // The verdict is only printed; the exit status is 0 either way.
    return 0;
}
