// The foundation's speed beside its peers, measured in one run:
// - frame encode + read, and the reader alone, against memcpy of the same bytes;
// - control messages encoded and decoded per second;
// - the secure channel over loopback with 1 MiB media frames against the single-core speed of
//   `openssl speed -evp chacha20-poly1305`.
#include "core/Protocol/Frame.h"
#include "core/Protocol/MessageCodec.h"
#include "tests/fixtures/peer/ChannelHarness.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/resource.h>
#include <mutex>
#include <string>
#include <vector>

using namespace kestrune;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

volatile std::uint8_t sink;

// Bytes per second of memcpy over the same frame-sized blocks.
double memcpyRate(std::size_t blockBytes, std::size_t totalBytes) {
    std::vector<std::uint8_t> from(blockBytes, 0x33), to(blockBytes);
    auto start = Clock::now();
    std::size_t done = 0;
    while (done < totalBytes) {
        std::memcpy(to.data(), from.data(), blockBytes);
        sink = to[done % blockBytes];
        done += blockBytes;
    }
    return static_cast<double>(done) / secondsSince(start);
}

struct FrameRates {
    double encodeAndRead;
    double readOnly;
};

FrameRates frameRates(std::size_t bodyBytes, std::size_t totalBytes) {
    Frame frame{FrameKind::video, 1, 123456, std::vector<std::uint8_t>(bodyBytes, 0x42)};
    FrameAccumulator reader(FrameCodec::maxBodyLength);
    std::size_t done = 0;
    auto start = Clock::now();
    while (done < totalBytes) {
        auto bytes = FrameCodec::encode(frame);
        auto frames = reader.feed(bytes);
        sink = frames.front().body[0];
        done += bytes.size();
    }
    double encodeAndRead = static_cast<double>(done) / secondsSince(start);

    auto bytes = FrameCodec::encode(frame);
    done = 0;
    start = Clock::now();
    while (done < totalBytes) {
        auto frames = reader.feed(bytes);
        sink = frames.front().body[0];
        done += bytes.size();
    }
    return {encodeAndRead, static_cast<double>(done) / secondsSince(start)};
}

struct MessageRates {
    double encodes;
    double decodes;
};

MessageRates messageRates(int count) {
    msg::Pong pong;
    pong.id = 42;
    pong.t = 1234.5;
    pong.mt = 987654.25;
    auto start = Clock::now();
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        pong.id = i;
        total += MessageCodec::encode(pong).size();
    }
    double encodes = count / secondsSince(start);
    const std::string ping = R"({"id":17,"t":1234.5,"type":"ping"})";
    start = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto message = MessageCodec::decode(std::string_view(ping));
        total += message.index();
    }
    double decodes = count / secondsSince(start);
    sink = static_cast<std::uint8_t>(total);
    return {encodes, decodes};
}

struct CpuTimes {
    double user = 0;
    double system = 0;
    double total() const { return user + system; }
};

// CPU time the queue's thread has used so far, in user space and in the kernel.
CpuTimes queueCpu(SerialQueue& queue) {
    CpuTimes times;
    queue.sync([&] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        times.user = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
        times.system = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    });
    return times;
}

struct ChannelRates {
    double wall = 0;       // bytes per second received by the peer
    double serverCpu = 0;  // bytes per CPU second of the server's queue thread
    double systemShare = 0;  // the part of that CPU time spent in the kernel (socket writes)
};

// Media frames from the channel to the test peer over loopback TLS.
ChannelRates channelRate(std::size_t frameBytes, double seconds, std::uint16_t& suite) {
    ChannelHarness server;
    auto peer = server.connectPeer();
    suite = peer->negotiatedSuite();
    std::atomic<std::uint64_t> received{0};
    peer->setMediaHandler([&](Frame&& frame) { received += frame.body.size() + FrameCodec::headerLength; });
    auto channel = server.channel(0);
    if (!channel || !server.waitState(0, SecureChannel::ChannelState::Kind::ready, 5)) return {};
    const CpuTimes cpuBefore = queueCpu(server.queue());

    // Keep a few frames queued, as the encoder does; each completion lets the next one go.
    std::mutex mutex;
    std::condition_variable freed;
    int inFlight = 0;
    const int window = 4;
    const std::vector<std::uint8_t> body(frameBytes, 0x77);
    auto start = Clock::now();
    std::uint64_t sent = 0;
    while (secondsSince(start) < seconds) {
        {
            std::unique_lock lock(mutex);
            freed.wait(lock, [&] { return inFlight < window; });
            ++inFlight;
        }
        channel->sendMedia(Frame{FrameKind::audio, 0, sent, body}, [&] {
            std::lock_guard lock(mutex);
            --inFlight;
            freed.notify_one();
        });
        sent += frameBytes + FrameCodec::headerLength;
    }
    // Wait until the peer has everything that was sent.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (received.load() < sent && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ChannelRates rates;
    rates.wall = static_cast<double>(received.load()) / secondsSince(start);
    const CpuTimes cpuAfter = queueCpu(server.queue());
    const double cpu = cpuAfter.total() - cpuBefore.total();
    rates.serverCpu = static_cast<double>(received.load()) / cpu;
    rates.systemShare = (cpuAfter.system - cpuBefore.system) / cpu;
    return rates;
}

// openssl's single-core ChaCha20-Poly1305 speed for 16 KiB records, in bytes per second.
double opensslChachaRate() {
    FILE* pipe = ::popen("openssl speed -evp chacha20-poly1305 -bytes 16384 -seconds 2 2>/dev/null", "r");
    if (!pipe) return 0;
    char line[512];
    double rate = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        if (std::strncmp(line, "ChaCha20-Poly1305", 17) != 0 && std::strncmp(line, "chacha20-poly1305", 17) != 0)
            continue;
        const char* last = std::strrchr(line, ' ');
        if (last) rate = std::strtod(last + 1, nullptr) * 1000.0;  // figures are in 1000s of bytes per second
    }
    ::pclose(pipe);
    return rate;
}

double mb(double bytesPerSecond) { return bytesPerSecond / 1e6; }

}  // namespace

int main() {
    // Frame-sized buffers are reused from the heap instead of being mapped and faulted in afresh each time.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    const std::size_t frameBody = 256 * 1024;
    const std::size_t total = std::size_t{4} << 30;
    double copy = memcpyRate(frameBody + FrameCodec::headerLength, total);
    FrameRates frames = frameRates(frameBody, total);
    std::printf("frames (256 KiB bodies)\n");
    std::printf("  %-34s %10.0f MB/s\n", "memcpy of the same bytes", mb(copy));
    std::printf("  %-34s %10.0f MB/s  %5.1f%% of memcpy (target >= 50%%)\n", "frame reader (feed)",
                mb(frames.readOnly), 100 * frames.readOnly / copy);
    std::printf("  %-34s %10.0f MB/s  %5.1f%% of memcpy\n", "frame encode + feed", mb(frames.encodeAndRead),
                100 * frames.encodeAndRead / copy);

    MessageRates messages = messageRates(300000);
    std::printf("control messages\n");
    std::printf("  %-34s %10.0f per second\n", "pong encoded", messages.encodes);
    std::printf("  %-34s %10.0f per second\n", "ping decoded", messages.decodes);

    // The machine's load changes; the cipher is measured before and after the channel and averaged.
    double cipherBefore = opensslChachaRate();
    std::uint16_t suite = 0;
    ChannelRates channel = channelRate(1 << 20, 3.0, suite);
    double cipherAfter = opensslChachaRate();
    double cipher = (cipherBefore + cipherAfter) / 2;
    std::printf("secure channel over loopback (1 MiB media frames, suite 0x%04X)\n", suite);
    std::printf("  %-34s %10.0f MB/s  (before %.0f, after %.0f)\n", "openssl speed chacha20-poly1305", mb(cipher),
                mb(cipherBefore), mb(cipherAfter));
    std::printf("  %-34s %10.0f MB/s  %5.1f%% of the cipher (target >= 70%%)\n", "channel to test peer",
                mb(channel.wall), cipher > 0 ? 100 * channel.wall / cipher : 0.0);
    std::printf("  %-34s %10.0f MB/s  %5.1f%% of the cipher (%.0f%% of that CPU time in the kernel)\n",
                "per CPU second of the server thread", mb(channel.serverCpu),
                cipher > 0 ? 100 * channel.serverCpu / cipher : 0.0, 100 * channel.systemShare);
    return 0;
}
