// Bytes through the relay path beside plain loopback TCP, measured in one run: a client streams data
// to an echo server and reads it back, once directly and once through test relay -> relay link ->
// loopback bridge (the phone side through the relay's WebSocket). Prints MiB/s of each, their ratio,
// and the round-trip time of a 64-byte message both ways.
#include "core/Relay/RelayLink.h"
#include "platform/Net/AsioLoopbackConnector.h"
#include "platform/Net/BeastWebSocketClient.h"
#include "tests/fixtures/env/LocalTcpServer.h"
#include "tests/fixtures/peer/RelayPhoneTunnel.h"
#include "tests/fixtures/peer/TestPeer.h"
#include "tests/fixtures/peer/TestRelay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

using namespace kestrune;

namespace {

// 256 MiB, sent in full and read back in full on each of the two paths.
constexpr std::size_t totalBytes = 256u << 20;
constexpr int roundTrips = 500;

using Clock = std::chrono::steady_clock;

// Streams totalBytes and reads the echo concurrently; MiB/s, or -1 on failure.
double throughput(int fd) {
    // Sending needs its own thread: if all the data were written before any echo was read, the
    // socket buffers would fill in both directions and both ends would block.
    std::thread writer([fd] {
        std::vector<char> block(65536, 'x');
        for (std::size_t sent = 0; sent < totalBytes;) {
            // The last block is cut to what is left, so exactly totalBytes go out. MSG_NOSIGNAL
            // makes a closed connection an error return instead of a SIGPIPE that would end the
            // process.
            ssize_t n = ::send(fd, block.data(), std::min(block.size(), totalBytes - sent), MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    });
    auto start = Clock::now();
    std::vector<char> buffer(65536);
    std::size_t received = 0;
    while (received < totalBytes) {
        pollfd p{fd, POLLIN, 0};
        // The ten seconds limit each wait for data, not the whole transfer.
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
    }
    // The time is taken before the join, so waiting for the writer to end is not counted.
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    if (received < totalBytes) return -1;
    // Only one direction is counted: 256 MiB echoed in 2 seconds gives 128 MiB/s.
    return double(totalBytes) / (1 << 20) / seconds;
}

// Median round trip of a 64-byte message, in microseconds.
double roundTrip(int fd) {
    std::vector<double> times;
    char message[64] = {};
    char reply[64];
    for (int i = 0; i < roundTrips; ++i) {
        auto start = Clock::now();
        if (::send(fd, message, sizeof message, MSG_NOSIGNAL) != sizeof message) return -1;
        std::size_t got = 0;
        // TCP keeps no message boundaries, so a reply may come in pieces, such as 40 bytes and
        // then 24. Reading all 64 also leaves nothing behind for the next round or for
        // throughput() on the same socket.
        while (got < sizeof reply) {
            ssize_t n = ::read(fd, reply + got, sizeof reply - got);
            if (n <= 0) return -1;
            got += static_cast<std::size_t>(n);
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With 500 samples this is index 250, the upper of the two middle values.
    return times[times.size() / 2];
}

}  // namespace

int main() {
    testing::LocalTcpServer echo(testing::LocalTcpServer::echo());

    int direct = connectTcp("127.0.0.1", echo.port());
    double directRtt = roundTrip(direct);
    double directRate = throughput(direct);
    ::close(direct);

    auto relay = testing::TestRelay::start();
    RelayLinkPlatform platform;
    platform.webSockets = std::make_shared<BeastWebSocketClient>();
    platform.loopback = std::make_shared<AsioLoopbackConnector>();
    // The link gets the port of the same echo server the direct run used, so the two runs differ
    // only in the path.
    auto link = RelayLink::create(echo.port(), platform);
    std::mutex mutex;
    std::condition_variable changed;
    bool online = false;
    // Set before start() so that no state change is missed. It captures locals by reference, and
    // online drops back to false if a later state is not online.
    link->onState = [&](const RelayLinkState& state) {
        std::lock_guard lock(mutex);
        online = state == RelayLinkState::online();
        changed.notify_all();
    };
    std::vector<std::uint8_t> secret(32, 7);
    link->start(relay->baseURL(), secret);
    {
        std::unique_lock lock(mutex);
        // The predicate also covers a link that came online before this wait began, as well as
        // spurious wakeups.
        if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return online; })) {
            std::fprintf(stderr, "bench_relay: the link did not come online\n");
            return 1;
        }
    }
    // The relay id is derived from the secret the link was started with, which is how the phone
    // side reaches this link.
    auto tunnel = testing::RelayPhoneTunnel::open(relay->phoneURL(testing::relayIdForSecret(secret)));
    int relayed = connectTcp("127.0.0.1", tunnel->port());
    double relayRtt = roundTrip(relayed);
    double relayRate = throughput(relayed);
    ::close(relayed);
    link->stop();
    link->queue().sync([] {});

    std::printf("echo of %zu MiB, then %d round trips of 64 bytes\n", totalBytes >> 20, roundTrips);
    std::printf("loopback TCP (peer):          %8.1f MiB/s   rtt %7.1f us\n", directRate, directRtt);
    std::printf("relay + link + bridge (ours): %8.1f MiB/s   rtt %7.1f us\n", relayRate, relayRtt);
    // A failed run reports -1, so the ratio is printed only when both rates are real.
    if (directRate > 0 && relayRate > 0)
        std::printf("ratio ours/peer: throughput %.3f, rtt %.1fx\n", relayRate / directRate, relayRtt / directRtt);
    return relayRate > 0 && directRate > 0 ? 0 : 1;
}
