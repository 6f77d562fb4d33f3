// Screen capture on a private Xvfb with full-screen motion: our X11 capture stream against
// ffmpeg's x11grab reading the same screen at the same rate, measured in the same run.
// Prints pictures per second reached and CPU milliseconds per picture for each, and the time our
// stream spends reading one picture (p50/p95).
#include "platform/linux/X11/X11CaptureStream.h"
#include "platform/Runtime/HostClock.h"
#include "tests/fixtures/env/X11Helpers.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// The POSIX environment list, which unistd.h need not declare. It is passed to posix_spawnp so
// that the child inherits this process's environment, PATH included.
extern char** environ;

using namespace kestrune;

namespace {

// Adds user and system time, each kept as whole seconds plus microseconds: 1 s + 250000 us user
// and 0 s + 500000 us system give 1.75. RUSAGE_CHILDREN counts a child only once it has been
// waited for.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Repaints the whole screen with a moving pattern until stopped.
class Painter {
public:
    Painter(const std::string& display, int width, int height) {
        window_ = testing::X11TestWindow::create(display, 0, 0, width, height);
        // Started in the constructor body, once window_ is set, because the thread reaches window_
        // and stop_ through this.
        thread_ = std::thread([this, width, height] {
            for (int step = 0; !stop_.load(); ++step) {
                // The white band moves 16 pixels a step and wraps at the right edge: at width
                // 1920, step 119 puts it at 1904 and step 120 back at 0.
                const int band = (step * 16) % width;
                window_->fill(0, 0, width, height, static_cast<uint32_t>(step * 0x030507) & 0xffffff);
                window_->fill(band, 0, 64, height, 0xffffff);
                // Allows at most 250 repaints a second, well above the 60 pictures a second that
                // main asks for at most.
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
            }
        });
    }
    ~Painter() {
        // The flag must be set before the join, or the loop would never end. The join in turn must
        // finish before window_ is destroyed, since the thread still draws on it.
        stop_ = true;
        thread_.join();
    }

private:
    std::unique_ptr<testing::X11TestWindow> window_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Figures {
    double fps = 0;
    double cpuMsPerPicture = 0;
    double readP50Ms = 0;
    double readP95Ms = 0;
};

Figures measureOurs(const std::string& display, int fps, double seconds) {
    X11CaptureStream stream(display);
    std::mutex mutex;
    std::vector<double> reads;
    std::atomic<int> pictures{0};
    // Set before start() so that no sample is missed. The counter is atomic and the vector locked
    // because samples may arrive on another thread while this one sleeps.
    stream.onSample = [&](const ScreenSample& s) {
        if (s.status != ScreenSampleStatus::complete) return;
        pictures++;
        std::lock_guard lock(mutex);
        // Milliseconds from the sample's own timestamp to this callback, which needs
        // presentationTime to be on the clock of monotonicSeconds().
        reads.push_back((monotonicSeconds() - s.presentationTime) * 1000.0);
    };
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const double start = monotonicSeconds();
    stream.start(ScreenCaptureSettings{1, fps});
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Must come before the results are read: reads is sorted below without the mutex, which relies
    // on no more samples arriving.
    stream.stop();
    const double elapsed = monotonicSeconds() - start;
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    Figures f;
    f.fps = pictures.load() / elapsed;
    f.cpuMsPerPicture = pictures.load() ? cpu * 1000.0 / pictures.load() : 0;
    std::sort(reads.begin(), reads.end());
    if (!reads.empty()) {
        f.readP50Ms = reads[reads.size() / 2];
        // With 240 reads the p50 is index 120 and the p95 index 240 * 95 / 100 = 228; with a
        // single read both are index 0.
        f.readP95Ms = reads[std::min(reads.size() - 1, reads.size() * 95 / 100)];
    }
    return f;
}

// Runs ffmpeg as a child that discards its pictures and writes progress text to a pipe, from which
// the frame count is taken. The read times in the result stay 0.
Figures measureFfmpeg(const std::string& display, int width, int height, int fps, double seconds) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-f", "x11grab",
                                     "-framerate", std::to_string(fps), "-video_size", size, "-i", display + "+0,0",
                                     "-t", std::to_string(seconds), "-fps_mode", "passthrough", "-c:v", "rawvideo", "-f", "null", "-progress",
                                     "pipe:1", "-"};
    // These pointers refer into the strings of args, so args must stay unchanged until the spawn.
    // The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const double start = monotonicSeconds();
    if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return {};
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed, or the read loop would never see end of
    // file after ffmpeg exits.
    close(out[1]);
    std::string progress;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) progress.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    // Besides reaping the child, this adds its CPU time to RUSAGE_CHILDREN, so the second reading
    // has to follow it.
    waitpid(pid, nullptr, 0);
    const double elapsed = monotonicSeconds() - start;
    const double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    int frames = 0;
    std::smatch match;
    std::string rest = progress;
    const std::regex frameLine("frame=(\\d+)");
    while (std::regex_search(rest, match, frameLine)) {
        // Each report carries a running total, so the last match wins: frame=30 followed by
        // frame=120 gives 120. The match points into rest and is therefore read before rest is
        // replaced.
        frames = std::stoi(match[1]);
        rest = match.suffix();
    }
    Figures f;
    // Startup time beyond the requested length is left out: 240 frames in 4.6 s elapsed with 4 s
    // requested count as 60 per second.
    f.fps = frames / std::min(elapsed, seconds);
    f.cpuMsPerPicture = frames ? cpu * 1000.0 / frames : 0;
    return f;
}

}  // namespace

int main() {
    const int width = 1920, height = 1080;
    auto server = testing::X11TestServer::start(width, height);
    if (!server) {
        std::fprintf(stderr, "bench_x11_capture: needs Xvfb\n");
        return 1;
    }
    // Declared after the server, so it is destroyed first and its thread stops drawing while the
    // display still exists.
    Painter painter(server->displayName(), width, height);
    const double seconds = 4.0;
    std::printf("full-screen motion, %dx%d on a private Xvfb, %.0f s per row\n", width, height, seconds);
    std::printf("%-6s %-22s %-22s %s\n", "fps", "ours: pics/s, ms CPU", "ffmpeg: pics/s, ms CPU", "ours: read p50/p95 ms");
    for (int fps : {30, 60}) {
        // The two measurements run one after the other, so neither competes with the other for the
        // CPU.
        const Figures ours = measureOurs(server->displayName(), fps, seconds);
        const Figures peer = measureFfmpeg(server->displayName(), width, height, fps, seconds);
        std::printf("%-6d %6.1f, %6.2f          %6.1f, %6.2f          %.2f / %.2f   (CPU ratio %.2f)\n", fps, ours.fps,
                    ours.cpuMsPerPicture, peer.fps, peer.cpuMsPerPicture, ours.readP50Ms, ours.readP95Ms,
                    peer.cpuMsPerPicture > 0 ? ours.cpuMsPerPicture / peer.cpuMsPerPicture : 0.0);
    }
    return 0;
}
