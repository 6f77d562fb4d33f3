// File transfer through the real host program and the test peer over loopback TLS, both ways, for a
// 1 GiB file, beside the secure channel's raw media throughput and `cp` of the same file on the same
// disk, all measured in this run; and the host's memory while it transfers.
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/peer/ChannelHarness.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace kestrune;
namespace fs = std::filesystem;

using namespace std::chrono_literals;

namespace {

using SteadyClock = std::chrono::steady_clock;

const std::string kBin = KESTRUNE_BIN_DIR;
constexpr std::size_t fileBytes = std::size_t{1} << 30;

double secondsSince(SteadyClock::time_point start) { return std::chrono::duration<double>(SteadyClock::now() - start).count(); }
double mb(double bytesPerSecond) { return bytesPerSecond / 1e6; }

// Media frames of 1 MiB from a secure channel to the test peer, a few in flight: bytes per second.
double rawChannelRate(double seconds) {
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

long statusKb(int pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field) + 1, nullptr, 10);
    return -1;
}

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

}  // namespace

int main() {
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

    // cp of the same file on the same disk (the page cache holds it, as for the transfers).
    const auto cpStart = SteadyClock::now();
    testing::ChildProcess cp({"cp", source.string(), (home.path() / "copy.bin").string()});
    cp.waitExit(600s);
    const double cpRate = static_cast<double>(fileBytes) / secondsSince(cpStart);
    fs::remove(home.path() / "copy.bin");

    const double raw = rawChannelRate(3.0);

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

    // Phone to desktop.
    long inPeakKb = 0;
    auto start = SteadyClock::now();
    testing::ChildProcess sender({kBin + "/kestrune-peer", "--connect", "127.0.0.1:" + port, "--key", key, "--hello",
                                  "bench", "--send-file", source.string(), "--seconds", "600"});
    const bool inDone = waitSampling(sender, "\"transferDone\"", host.pid(), inPeakKb);
    const double inRate = static_cast<double>(fileBytes) / secondsSince(start);
    sender.stop();
    fs::remove(home.path() / "Downloads" / "Varno" / "source.bin");

    // Desktop to phone.
    const fs::path inbox = home.path() / "phone";
    fs::create_directories(inbox);
    testing::ChildProcess receiver({kBin + "/kestrune-peer", "--connect", "127.0.0.1:" + port, "--key", key,
                                    "--hello", "bench", "--receive-dir", inbox.string(), "--seconds", "600"});
    long outPeakKb = 0;
    bool outDone = waitSampling(receiver, "\"sessionState\"", host.pid(), outPeakKb);
    start = SteadyClock::now();
    host.writeInput("send " + source.string() + "\n");
    outDone = outDone && waitSampling(receiver, "peer: received 1 ", host.pid(), outPeakKb);
    const double outRate = static_cast<double>(fileBytes) / secondsSince(start);
    receiver.stop();
    host.stop();

    std::printf("file transfer of 1 GiB over loopback TLS (host program and test peer)\n");
    std::printf("  %-36s %8.0f MB/s\n", "cp of the same file", mb(cpRate));
    std::printf("  %-36s %8.0f MB/s\n", "secure channel, raw 1 MiB media", mb(raw));
    std::printf("  %-36s %8.0f MB/s  %5.1f%% of raw (target >= 50%%)%s\n", "phone -> desktop", mb(inRate),
                100 * inRate / raw, inDone ? "" : "  NOT COMPLETED");
    std::printf("  %-36s %8.0f MB/s  %5.1f%% of raw (target >= 50%%)%s\n", "desktop -> phone", mb(outRate),
                100 * outRate / raw, outDone ? "" : "  NOT COMPLETED");
    std::printf("  %-36s idle %ld MiB, receiving peak %ld MiB, sending peak %ld MiB\n", "host resident memory",
                idleKb / 1024, inPeakKb / 1024, outPeakKb / 1024);
    return 0;
}
