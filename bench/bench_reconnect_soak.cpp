// Reconnect soak: the kestrune-host program serving N short sessions one after another, each with
// 640x360 video whose bitrate the phone changes twice (a videoConfig at a lower, then at a higher rate),
// on a private X screen with moving content. After every session the host's resident memory (VmRSS),
// thread count and open descriptor count are read from /proc once the host has settled.
//
// Prints RSS after the warm-up sessions and at the end, the largest RSS over the sessions after the
// warm-up, and how many sessions left threads or descriptors above their idle values. The target is
// RSS within 5 MB of the warm-up figure over the 300 sessions that follow it, and threads and
// descriptors back at idle after every session.
//
// usage: bench_reconnect_soak [--sessions N] [--warmup N] [--session-seconds S] [--host-env NAME=VALUE]...
#include "core/Protocol/Message.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/ScreenAnimator.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/env/X11Helpers.h"
#include "tests/fixtures/peer/PeerVideo.h"
#include "tests/fixtures/peer/TestPeer.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

struct Usage {
    long rssKb = 0;
    int threads = 0;
    int fds = 0;
};

long statusField(int pid, const char* name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t length = std::strlen(name);
    while (std::getline(status, line))
        if (line.compare(0, length, name) == 0) return std::atol(line.c_str() + length);
    return -1;
}

int countFds(int pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(path.c_str());
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

Usage usage(int pid) {
    return Usage{statusField(pid, "VmRSS:"), static_cast<int>(statusField(pid, "Threads:")), countFds(pid)};
}

// Waits (bounded) until the host is back at the idle thread and descriptor counts; returns what it read last.
Usage settle(int pid, const Usage& idle, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Usage now = usage(pid);
    while (std::chrono::steady_clock::now() < deadline && (now.threads > idle.threads || now.fds > idle.fds)) {
        std::this_thread::sleep_for(20ms);
        now = usage(pid);
    }
    // Frees that follow the last thread's exit land a moment later.
    std::this_thread::sleep_for(50ms);
    now.rssKb = usage(pid).rssKb;
    return now;
}

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

msg::VideoConfig videoAt(int64_t kbps) {
    msg::VideoConfig config;
    config.w = 640;
    config.h = 360;
    config.fps = 30;
    config.bitrateKbps = kbps;
    return config;
}

// The phases of one session: the rate asked for and the bytes that arrived while it ran.
constexpr int64_t kPhaseKbps[] = {2000, 1000, 4000};
constexpr int kPhases = 3;

struct SessionResult {
    bool ok = false;
    std::string note;
    double kbps[kPhases] = {};
};

SessionResult runSession(uint16_t port, const std::vector<uint8_t>& key, double seconds) {
    SessionResult result;
    try {
        TestPeerOptions options;
        options.port = port;
        options.key = key;
        auto peer = TestPeer::connect(options);
        peer->send(peerVideoHello(true));
        if (!waitAdmitted(*peer, 10, nullptr)) throw TestPeerError("not admitted");
        PeerVideo video(*peer, {true, ""});
        const double phase = seconds / kPhases;
        for (int i = 0; i < kPhases; ++i) {
            const std::size_t keyframesBefore = video.summary().keyframes;
            peer->send(videoAt(kPhaseKbps[i]));
            // Each request starts a new stream, which begins with a keyframe.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (video.summary().keyframes <= keyframesBefore && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            if (video.summary().keyframes <= keyframesBefore) throw TestPeerError("no keyframe after videoConfig");
            const uint64_t bytes0 = video.summary().bytes;
            const auto t0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(phase));
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            result.kbps[i] = static_cast<double>(video.summary().bytes - bytes0) * 8.0 / 1000.0 / elapsed;
        }
        peer->close();
        result.ok = true;
    } catch (const std::exception& error) {
        result.note = error.what();
    }
    return result;
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
    int sessions = 320;
    int warmup = 20;
    double sessionSeconds = 1.0;
    std::vector<std::pair<std::string, std::string>> hostEnv;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--sessions") sessions = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--warmup") warmup = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--session-seconds") sessionSeconds = std::max(0.3, std::atof(argv[i + 1]));
        else if (arg == "--host-env") {
            const std::string pair = argv[i + 1];
            const auto eq = pair.find('=');
            if (eq != std::string::npos) hostEnv.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
        }
    }
    warmup = std::min(warmup, sessions);

    auto xserver = testing::X11TestServer::start(1280, 720);
    if (!xserver) {
        std::printf("Xvfb could not start\n");
        return 1;
    }
    auto animator = testing::ScreenAnimator::start(xserver->displayName(),
                                                   testing::ScreenAnimator::Scene::scrollingTexture, 60);
    testing::TempHome home;
    setenv("DISPLAY", xserver->displayName().c_str(), 1);
    for (const auto& [name, value] : hostEnv) setenv(name.c_str(), value.c_str(), 1);

    // The host's trace goes to a file beside the run, not into the figures.
    const std::string tracePath = "/tmp/kestrune-soak-host-" + std::to_string(::getpid()) + ".log";
    const int savedStderr = ::dup(STDERR_FILENO);
    const int traceFd = ::open(tracePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (traceFd >= 0) ::dup2(traceFd, STDERR_FILENO);
    testing::ChildProcess host({std::string(KESTRUNE_BIN_DIR) + "/kestrune-host", "--port", "0", "--approve-all"},
                               "", true);
    if (traceFd >= 0) {
        ::dup2(savedStderr, STDERR_FILENO);
        ::close(traceFd);
    }
    ::close(savedStderr);
    for (const auto& [name, value] : hostEnv) unsetenv(name.c_str());

    std::string port, keyHex;
    while (auto line = host.readLine(10s)) {
        if (line->rfind("KESTRUNE_PORT=", 0) == 0) port = line->substr(14);
        if (line->rfind("KESTRUNE_KEY=", 0) == 0) keyHex = line->substr(13);
        if (!port.empty() && !keyHex.empty()) break;
    }
    if (port.empty() || keyHex.empty()) {
        std::printf("kestrune-host did not start (trace: %s)\n", tracePath.c_str());
        return 1;
    }
    const auto portNumber = static_cast<uint16_t>(std::atoi(port.c_str()));
    const auto key = fromHex(keyHex);
    const int pid = host.pid();

    std::this_thread::sleep_for(500ms);
    const Usage start = usage(pid);
    std::printf("reconnect soak: kestrune-host (pid %d), %d sessions of %.1f s, 640x360@30 at %lld, %lld, %lld "
                "kbps (a videoConfig each), warm-up %d\n",
                pid, sessions, sessionSeconds, static_cast<long long>(kPhaseKbps[0]),
                static_cast<long long>(kPhaseKbps[1]), static_cast<long long>(kPhaseKbps[2]), warmup);
    for (const auto& [name, value] : hostEnv) std::printf("host environment: %s=%s\n", name.c_str(), value.c_str());
    std::printf("idle before any session: RSS %.1f MB, threads %d, fds %d\n", mb(start.rssKb), start.threads,
                start.fds);
    std::fflush(stdout);

    // The idle figures a session must return to: those after the first session, when whatever the host
    // keeps between sessions (the encoder pool's idle encoders, lazily made helpers) exists.
    Usage idle = start;
    Usage afterWarmup{};
    long maxAfterWarmup = 0;
    int maxAt = 0;
    int failed = 0, threadsAbove = 0, fdsAbove = 0;
    double kbpsSum[kPhases] = {};
    int measured = 0;
    const auto began = std::chrono::steady_clock::now();
    for (int n = 1; n <= sessions; ++n) {
        const SessionResult result = runSession(portNumber, key, sessionSeconds);
        if (!result.ok) {
            ++failed;
            std::printf("session %d failed: %s\n", n, result.note.c_str());
        } else {
            for (int i = 0; i < kPhases; ++i) kbpsSum[i] += result.kbps[i];
            ++measured;
        }
        if (n == 1) {
            // Let the first session's leftovers finish, then take the idle reference.
            std::this_thread::sleep_for(1s);
            idle = usage(pid);
            std::printf("idle after the first session: RSS %.1f MB, threads %d, fds %d\n", mb(idle.rssKb),
                        idle.threads, idle.fds);
        }
        const Usage after = settle(pid, idle, 5s);
        if (n > 1) {
            threadsAbove += after.threads > idle.threads;
            fdsAbove += after.fds > idle.fds;
        }
        if (n == warmup) afterWarmup = after;
        if (n > warmup && after.rssKb > maxAfterWarmup) {
            maxAfterWarmup = after.rssKb;
            maxAt = n;
        }
        if (n % 20 == 0 || n == sessions) {
            std::printf("  after session %4d: RSS %7.1f MB  threads %3d  fds %3d\n", n, mb(after.rssKb),
                        after.threads, after.fds);
            std::fflush(stdout);
        }
        if (n == sessions) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            std::printf("\n%d sessions in %.0f s (%d failed)\n", sessions, elapsed, failed);
            if (measured > 0)
                std::printf("received rate per phase (mean): %.0f kbps at %lld, %.0f kbps at %lld, %.0f kbps at "
                            "%lld\n",
                            kbpsSum[0] / measured, static_cast<long long>(kPhaseKbps[0]), kbpsSum[1] / measured,
                            static_cast<long long>(kPhaseKbps[1]), kbpsSum[2] / measured,
                            static_cast<long long>(kPhaseKbps[2]));
            std::printf("RSS after warm-up (session %d): %.1f MB\n", warmup, mb(afterWarmup.rssKb));
            std::printf("RSS at the end (session %d):    %.1f MB  (%+.1f MB)\n", n, mb(after.rssKb),
                        mb(after.rssKb - afterWarmup.rssKb));
            if (sessions > warmup)
                std::printf("RSS max over sessions %d..%d: %.1f MB at session %d (%+.1f MB over warm-up; target "
                            "within 5 MB)\n",
                            warmup + 1, sessions, mb(maxAfterWarmup), maxAt, mb(maxAfterWarmup - afterWarmup.rssKb));
            std::printf("threads back to idle (%d) after every session: %s (%d sessions above)\n", idle.threads,
                        threadsAbove == 0 ? "yes" : "no", threadsAbove);
            std::printf("fds back to idle (%d) after every session: %s (%d sessions above)\n", idle.fds,
                        fdsAbove == 0 ? "yes" : "no", fdsAbove);
        }
    }
    host.stop();
    if (failed == 0) std::filesystem::remove(tracePath);
    else std::printf("host trace: %s\n", tracePath.c_str());
    return failed == 0 ? 0 : 1;
}
