// Time to the first audio packet: from the test peer sending its audio request to the real server (system
// audio over PulseAudio, AAC-ELD) until the first audio frame arrives, over --starts starts, each with a
// fresh phone connection after the sound server's default sink has been left idle for --idle-ms (an idle
// sink renders far ahead, which is what a first start meets). Beside it, in the same run and after the
// same idle time: parec recording the default sink's monitor at 10 ms latency, from its start to its
// first byte. Median and worst of each, and their ratio.
// Needs the test services (DISPLAY, and PULSE_SERVER: PulseAudio or PipeWire's pulse server, with a default sink).
// Usage: bench_audio_start [--starts N] [--idle-ms MS]
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/PollUntil.h"
#include "tests/fixtures/env/PulseTestSupport.h"
#include "tests/fixtures/env/StreamingHost.h"
#include "tests/fixtures/peer/PeerAudio.h"
#include "tests/fixtures/peer/TestPeer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace kestrune;
using Steady = std::chrono::steady_clock;

namespace {

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    double median = 0;
    double worst = 0;
    size_t n = 0;
};

Figures figures(std::vector<double> samples) {
    Figures f;
    f.n = samples.size();
    if (samples.empty()) return f;
    std::sort(samples.begin(), samples.end());
    f.median = samples[samples.size() / 2];
    f.worst = samples.back();
    return f;
}

void print(const char* what, const Figures& f) {
    std::printf("%-46s median %8.1f ms   worst %8.1f ms   (n=%zu)\n", what, f.median, f.worst, f.n);
}

// Waits until no client records from the sound server (the last start has been stopped), then lets the
// default sink run idle.
bool settle(std::chrono::milliseconds idle) {
    bool quiet = testing::pollUntil(
        [] { return testing::commandOutput("pactl list short source-outputs 2>/dev/null").empty(); },
        std::chrono::seconds(10));
    std::this_thread::sleep_for(idle);
    return quiet;
}

// One start of ours: a new phone asks for audio; the delay from its request to its first packet.
std::optional<double> ourStart(testing::StreamingHost& host) {
    auto phone = host.connectPhone();
    if (!phone) return std::nullopt;
    std::optional<double> delay;
    {
        PeerAudio audio(*phone, {});
        audio.start();
        if (audio.waitPackets(1, 10)) delay = audio.summary().firstPacketDelayMs;
        audio.stop();
    }
    phone->close();
    return delay;
}

// One start of parec on the default monitor: from its start to its first byte.
std::optional<double> parecStart(const std::string& file) {
    const auto start = Steady::now();
    testing::ChildProcess parec({"parec", "-d", "@DEFAULT_MONITOR@", "--raw", "--format=float32le", "--rate=48000",
                                 "--channels=2", "--latency-msec=10"},
                                testing::ChildProcess::OutputFile{file});
    const auto end = start + std::chrono::seconds(10);
    std::error_code error;
    while (Steady::now() < end) {
        if (std::filesystem::file_size(file, error) > 0 && !error) return ms(Steady::now() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    int starts = 10;
    int idleMs = 2500;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--starts") starts = std::max(1, std::atoi(argv[i + 1]));
        if (option == "--idle-ms") idleMs = std::max(0, std::atoi(argv[i + 1]));
    }
    if (!testing::pulseConfigured()) {
        std::fprintf(stderr, "bench_audio_start: PULSE_SERVER is not set (run under the test services)\n");
        return 1;
    }
    auto host = testing::StreamingHost::start("", 0, true);
    if (!host) {
        std::fprintf(stderr, "bench_audio_start: the server did not start\n");
        return 1;
    }
    const std::string file =
        (std::filesystem::temp_directory_path() / ("bench-audio-start-" + std::to_string(::getpid()) + ".raw"))
            .string();
    const auto idle = std::chrono::milliseconds(idleMs);

    std::vector<double> ours, parec;
    for (int i = 0; i < starts; ++i) {
        if (!settle(idle)) {
            std::fprintf(stderr, "bench_audio_start: a recording client did not go away\n");
            return 1;
        }
        auto delay = ourStart(*host);
        if (!delay) {
            std::fprintf(stderr, "bench_audio_start: start %d brought no audio packet\n", i);
            return 1;
        }
        ours.push_back(*delay);

        if (!settle(idle)) return 1;
        auto theirs = parecStart(file);
        std::filesystem::remove(file);
        if (!theirs) {
            std::fprintf(stderr, "bench_audio_start: parec %d recorded nothing\n", i);
            return 1;
        }
        parec.push_back(*theirs);
    }

    std::printf("time to first audio, idle default sink \"%s\" (%d starts each, %d ms idle before each)\n",
                testing::defaultSink().c_str(), starts, idleMs);
    const Figures o = figures(ours), p = figures(parec);
    print("audio request -> first packet (ours)", o);
    print("parec start -> first byte", p);
    std::printf("ratio ours/parec: median %.2f, worst %.2f\n", o.median / p.median, o.worst / p.worst);
    std::printf("target worst < 100 ms: %s\n", o.worst < 100 ? "met" : "NOT met");
    return 0;
}
