// File transfer through the real host program and the test peer over loopback TLS, both ways, for a
// 1 GiB file, beside the secure channel's raw media throughput in each direction and `cp` of the same
// file on the same disk, all measured in this run; and the host's memory while it transfers.
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/peer/ChannelHarness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace kestrune;
namespace fs = std::filesystem;

using namespace std::chrono_literals;

namespace {

using SteadyClock = std::chrono::steady_clock;

const std::string kBin = KESTRUNE_BIN_DIR;
constexpr std::size_t fileBytes = std::size_t{1} << 30;

// Waits until the file's bytes are on the disk.
void flushToDisk(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

double secondsSince(SteadyClock::time_point start) { return std::chrono::duration<double>(SteadyClock::now() - start).count(); }
double mb(double bytesPerSecond) { return bytesPerSecond / 1e6; }

// Media frames of 1 MiB from the desktop's secure channel to the test peer, a few in flight: bytes per
// second. The desktop encrypts, the peer decrypts: the path a file going to the phone takes.
double rawToPhone(double seconds) {
    ChannelHarness server;
    auto peer = server.connectPeer();
    std::atomic<std::uint64_t> received{0};
    peer->setMediaHandler([&](Frame&& frame) { received += frame.body.size() + FrameCodec::headerLength; });
    auto channel = server.channel(0);
    if (!channel || !server.waitState(0, SecureChannel::ChannelState::Kind::ready, 5)) return 0;
    std::mutex mutex;
    std::condition_variable freed;
    int inFlight = 0;
    const std::vector<std::uint8_t> body(1 << 20, 0x77);
    const auto start = SteadyClock::now();
    std::uint64_t sent = 0;
    while (secondsSince(start) < seconds) {
        {
            std::unique_lock lock(mutex);
            freed.wait(lock, [&] { return inFlight < 4; });
            ++inFlight;
        }
        channel->sendMedia(Frame{FrameKind::audio, 0, sent, body}, [&] {
            std::lock_guard lock(mutex);
            --inFlight;
            freed.notify_one();
        });
        sent += body.size() + FrameCodec::headerLength;
    }
    const auto deadline = SteadyClock::now() + 10s;
    while (received.load() < sent && SteadyClock::now() < deadline) std::this_thread::sleep_for(1ms);
    return static_cast<double>(received.load()) / secondsSince(start);
}

// Media frames of 1 MiB from the test peer to the desktop's secure channel, a few in flight: bytes per
// second. The peer encrypts, the desktop decrypts and reads the frames: the path a file coming from the
// phone takes, without its Base64 and JSON.
double rawFromPhone(double seconds) {
    ChannelHarness server;
    auto peer = server.connectPeer();
    auto channel = server.channel(0);
    if (!channel || !server.waitState(0, SecureChannel::ChannelState::Kind::ready, 5)) return 0;
    std::atomic<std::uint64_t> received{0};
    server.queue().sync([&] {
        channel->onMedia = [&received](Frame frame) { received += frame.body.size() + FrameCodec::headerLength; };
    });
    const std::size_t bodyBytes = 1 << 20;
    const auto header = FrameCodec::encodeHeader(FrameKind::audio, 0, 0, bodyBytes);
    std::vector<std::uint8_t> frame(header.size() + bodyBytes, 0x77);
    std::memcpy(frame.data(), header.data(), header.size());
    const auto start = SteadyClock::now();
    std::uint64_t sent = 0;
    while (secondsSince(start) < seconds && !peer->isClosed()) {
        peer->sendRaw(frame);
        sent += frame.size();
        if (!peer->waitOutgoingBelow(0, 10.0)) break;
    }
    const auto deadline = SteadyClock::now() + 10s;
    while (received.load() < sent && SteadyClock::now() < deadline) std::this_thread::sleep_for(1ms);
    const double rate = static_cast<double>(received.load()) / secondsSince(start);
    server.queue().sync([&] { channel->onMedia = nullptr; });
    return rate;
}

long statusKb(int pid, const char* field) {
    std::ifstream status(pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/meminfo"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field) + 1, nullptr, 10);
    return -1;
}

// Dirty and under-writeback page cache of the whole machine, in KiB.
long unwrittenKb() { return statusKb(0, "Dirty:") + statusKb(0, "Writeback:"); }

// Waits for a line holding needle, sampling the host's resident memory meanwhile; the largest sample.
bool waitSampling(testing::ChildProcess& process, const std::string& needle, int hostPid, long& peakKb) {
    const auto deadline = SteadyClock::now() + 600s;
    while (SteadyClock::now() < deadline) {
        peakKb = std::max(peakKb, statusKb(hostPid, "VmRSS:"));
        auto line = process.readLine(200ms);
        if (line && line->find(needle) != std::string::npos) return true;
    }
    return false;
}

struct Options {
    int runs = 1;
    bool in = true;   // phone -> desktop
    bool out = true;  // desktop -> phone
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--direction" && i + 1 < argc) {
            const std::string which = argv[++i];
            options.in = which == "in" || which == "both";
            options.out = which == "out" || which == "both";
            if (!options.in && !options.out) return false;
        } else {
            return false;
        }
    }
    return true;
}

struct Figures {
    std::vector<double> rates;
    std::vector<long> unwrittenAtStartKb;  // what the disk still had to take when each run began
    long peakKb = 0;
    bool completed = true;

    double median() const {
        auto sorted = rates;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    double worst() const { return rates.empty() ? 0 : *std::min_element(rates.begin(), rates.end()); }
};

// Each transfer is set against the raw figure of its own direction; the other direction's is printed too.
void printRow(const char* label, const Figures& figures, double raw, double otherRaw) {
    std::printf("  %-36s %8.0f MB/s  %5.1f%% of raw (target >= 50%%; %.1f%% of the other direction's raw)%s\n",
                label, mb(figures.median()), 100 * figures.median() / raw, 100 * figures.median() / otherRaw,
                figures.completed ? "" : "  NOT COMPLETED");
    if (figures.rates.size() > 1) {
        std::printf("  %-36s %8.0f MB/s  %5.1f%% of raw; runs:", "", mb(figures.worst()), 100 * figures.worst() / raw);
        for (double rate : figures.rates) std::printf(" %.0f", mb(rate));
        std::printf(" MB/s (median above, worst here)\n");
    }
    std::printf("  %-36s page cache not yet on disk at each start:", "");
    for (long kb : figures.unwrittenAtStartKb) std::printf(" %ld", kb / 1024);
    std::printf(" MiB\n");
}

}  // namespace

// Options: --runs N repeats each transfer N times (median and worst are printed); --direction in|out|both
// picks phone -> desktop, desktop -> phone or both (the default).
int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: bench_file_transfer [--runs N] [--direction in|out|both]\n");
        return 2;
    }
    testing::TempHome home;
    fs::create_directories(home.path() / "Downloads");
    const fs::path source = home.path() / "source.bin";
    {
        std::ofstream out(source, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t offset = 0; offset < fileBytes; offset += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 64) block[i] = static_cast<char>(offset + i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // The source reaches the disk before anything is timed: otherwise its writeback competes with the
    // first transfer's writes, which the kernel then throttles (the more so the less memory is free).
    flushToDisk(source);

    // cp of the same file on the same disk (the page cache holds it, as for the transfers).
    const auto cpStart = SteadyClock::now();
    testing::ChildProcess cp({"cp", source.string(), (home.path() / "copy.bin").string()});
    cp.waitExit(600s);
    const double cpRate = static_cast<double>(fileBytes) / secondsSince(cpStart);
    fs::remove(home.path() / "copy.bin");

    const double rawOut = rawToPhone(3.0);
    const double rawIn = rawFromPhone(3.0);

    testing::ChildProcess host({kBin + "/kestrune-host", "--port", "0", "--approve-all"}, "", true);
    std::string port;
    std::string key;
    while (auto line = host.readLine(10s)) {
        if (line->rfind("KESTRUNE_PORT=", 0) == 0) port = line->substr(14);
        if (line->rfind("KESTRUNE_KEY=", 0) == 0) key = line->substr(13);
        if (!port.empty() && !key.empty()) break;
    }
    if (port.empty()) {
        std::fprintf(stderr, "bench_file_transfer: the host did not start\n");
        return 1;
    }
    const long idleKb = statusKb(host.pid(), "VmRSS:");

    Figures in;
    Figures out;
    for (int run = 0; run < options.runs; ++run) {
        if (options.in) {
            // Phone to desktop.
            testing::ChildProcess sender({kBin + "/kestrune-peer", "--connect", "127.0.0.1:" + port, "--key", key,
                                          "--hello", "bench", "--send-file", source.string(), "--seconds", "600"});
            // Timed from the session's start, as the other direction is: the peer sends its first chunk
            // as soon as it is admitted.
            bool done = waitSampling(sender, "\"sessionState\"", host.pid(), in.peakKb);
            in.unwrittenAtStartKb.push_back(unwrittenKb());
            const auto start = SteadyClock::now();
            done = done && waitSampling(sender, "\"transferDone\"", host.pid(), in.peakKb);
            in.rates.push_back(static_cast<double>(fileBytes) / secondsSince(start));
            in.completed = in.completed && done;
            sender.stop();
            fs::remove(home.path() / "Downloads" / "Varno" / "source.bin");
        }
        if (options.out) {
            // Desktop to phone.
            const fs::path inbox = home.path() / "phone";
            fs::create_directories(inbox);
            testing::ChildProcess receiver({kBin + "/kestrune-peer", "--connect", "127.0.0.1:" + port, "--key", key,
                                            "--hello", "bench", "--receive-dir", inbox.string(), "--seconds", "600"});
            bool done = waitSampling(receiver, "\"sessionState\"", host.pid(), out.peakKb);
            out.unwrittenAtStartKb.push_back(unwrittenKb());
            const auto start = SteadyClock::now();
            host.writeInput("send " + source.string() + "\n");
            done = done && waitSampling(receiver, "peer: received ", host.pid(), out.peakKb);
            out.rates.push_back(static_cast<double>(fileBytes) / secondsSince(start));
            out.completed = out.completed && done;
            receiver.stop();
            fs::remove(inbox / "source.bin");
        }
    }
    host.stop();

    std::printf("file transfer of 1 GiB over loopback TLS (host program and test peer), %d run(s) each\n", options.runs);
    std::printf("  %-36s %8.0f MB/s\n", "cp of the same file", mb(cpRate));
    std::printf("  %-36s %8.0f MB/s\n", "raw 1 MiB media, desktop -> phone", mb(rawOut));
    std::printf("  %-36s %8.0f MB/s\n", "raw 1 MiB media, phone -> desktop", mb(rawIn));
    if (options.in) printRow("phone -> desktop", in, rawIn, rawOut);
    if (options.out) printRow("desktop -> phone", out, rawOut, rawIn);
    std::printf("  %-36s idle %ld MiB, receiving peak %ld MiB, sending peak %ld MiB\n", "host resident memory",
                idleKb / 1024, in.peakKb / 1024, out.peakKb / 1024);
    return 0;
}
