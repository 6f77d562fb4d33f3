// Screen streaming: our host (X11 capture, libx265) streaming to the test peer over TLS on loopback,
// beside ffmpeg x11grab + libx265 writing a file, on the same private X screen with the same moving
// content and settings (4:2:0, ultrafast/zerolatency, no B-frames, 8000 kbps, keyframes every two
// seconds). Prints frames per second, CPU time per frame (ours: the host process; the peer's: ffmpeg), CPU
// time per second of session beside ffmpeg's, our capture-to-arrival latency, and the quality each stream
// shows the scene with.
//
// Quality: both streams are saved (ours as the test peer receives it) and decoded after the run. The
// reference is not a second capture: every picture the animator paints carries its state number in a
// tag of black and white cells and is a pure function of that number (SceneFrames), and each change is
// painted with the X server grabbed, so every capture is exactly one state. Each decoded picture is thus
// compared with the very picture the screen showed when it was captured, regenerated pixel for pixel,
// whichever tool captured it and whenever; no alignment by timestamps or content is needed. The score is
// the mean luma SSIM of the pictures captured during the measured seconds, with the reference's luma made
// with the colour matrix and range each stream declares. Pictures whose tag cannot be read are counted and
// left out (with a note).
//
// Scenes: scroll (the whole screen moves every frame), box (a small moving box), typing (a text window
// where a key is typed ten times a second and the text scrolls a line up at the end of each line, the rest
// of the screen still). On typing a host that encodes only when the screen changes should need a fraction
// of the CPU of a tool that encodes every frame: see the cpu/s ratio.
//
// Rows: 1280x720@30, 1920x1080@30, 1920x1080@60, each on all cores and on 2 cores. libx265 resets its
// threads' CPU affinity, so the 2-core rows run the measured process inside a cpuset cgroup (v1 or v2)
// made for the run; without a writable cpuset hierarchy those rows are skipped with a note.
//
// With --cpus LIST (e.g. 2-7) every measured process, ours and ffmpeg, runs inside a cpuset cgroup of
// those CPUs: a taskset around the bench would not hold libx265's threads. --threading NAME runs our
// encoder with one parallelism (wavefront, parallel-analysis, slices, frame-threads) in place of the
// plan that adapts to what it measures. --cores all|2|both picks the rows' core counts.
//
// ffmpeg runs with our stream's structure: a closed GOP every two seconds' worth of frames, no scene-cut
// keyframes. By default it runs a second time at libx265's default keyframe interval (250 frames, open
// GOP), whose figures close the row; --ffmpeg-keyint gop leaves that run out, none runs ours alone.
//
// usage: bench_screen_stream [--seconds N] [--warmup N] [--scene scroll|box|typing|both|all] [--row 0|1|2]
//        [--cpus LIST] [--threading NAME] [--cores all|2|both] [--ffmpeg-keyint gop|both|none]
//        (both: scroll and box; all, the default: the three scenes)
#include "core/Protocol/MessageCodec.h"
#include "tests/fixtures/env/ScreenAnimator.h"
#include "tests/fixtures/env/StreamingHost.h"
#include "tests/fixtures/env/X11Helpers.h"
#include "tests/fixtures/peer/PeerVideo.h"
#include "tests/fixtures/peer/StreamQuality.h"
#include "tests/fixtures/peer/TestPeer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace kestrune;

namespace {

// A cpuset cgroup of some CPUs, removed at exit.
class CpusetGroup {
public:
    static std::optional<CpusetGroup> make(const std::string& cpus, const std::string& role) {
        const std::string name = "kestrune-bench-" + std::to_string(::getpid()) + "-" + role;
        for (const std::string root : {"/sys/fs/cgroup/cpuset", "/sys/fs/cgroup"}) {
            const bool v1 = root.ends_with("cpuset");
            if (!std::filesystem::exists(root + (v1 ? "/cpuset.cpus" : "/cgroup.controllers"))) continue;
            if (!v1) {
                std::ofstream(root + "/cgroup.subtree_control") << "+cpuset";
            }
            const std::string path = root + "/" + name;
            if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) continue;
            std::ofstream(path + "/cpuset.cpus") << cpus;
            std::ofstream(path + "/cpuset.mems") << "0";
            std::ifstream check(path + "/cpuset.cpus");
            std::string got;
            check >> got;
            if (got == cpus) return CpusetGroup(path, v1);
            rmdir(path.c_str());
        }
        return std::nullopt;
    }
    const std::string& path() const { return path_; }
    bool v1() const { return v1_; }
    void remove() const { rmdir(path_.c_str()); }

private:
    CpusetGroup(std::string path, bool v1) : path_(std::move(path)), v1_(v1) {}
    std::string path_;
    bool v1_;
};

// Puts the calling process into the cgroup (before it makes any thread).
bool joinCgroup(const std::string& path) {
    std::ofstream procs(path + "/cgroup.procs");
    procs << ::getpid();
    procs.flush();
    return static_cast<bool>(procs);
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output
};

Child spawn(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    child.out = fds[0];
    return child;
}

void finish(Child& child) {
    if (child.pid > 0) {
        kill(child.pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50 && waitpid(child.pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waitpid(child.pid, &status, WNOHANG) == 0) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
        }
    }
    if (child.out >= 0) close(child.out);
    child = {};
}

std::optional<std::string> readLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1) {
        if (c == '\n') return line;
        line.push_back(c);
    }
    return line.empty() ? std::nullopt : std::optional<std::string>(line);
}

// CPU seconds (user + system) a process has used so far, its threads included.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string selfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

struct Measure {
    bool ok = false;
    double fps = 0;
    double cpuPerFrameMs = 0;
    double cores = 0;
    std::optional<double> p50;
    std::optional<double> p95;
    std::optional<double> ssim;
    std::string note;
};

// The quality of the saved stream over the states the screen showed while measuring; the file is removed.
void scoreQuality(Measure& m, const std::string& path, const testing::SceneFrames& scene, long firstState,
                  long lastState) {
    const auto quality = testing::StreamQuality::measure(path, scene, firstState, lastState);
    std::filesystem::remove(path);
    m.ssim = quality.ssim;
    std::string note;
    if (!quality.error.empty()) note = "quality: " + quality.error;
    if (quality.untagged > 0)
        note += (note.empty() ? "" : "; ") + std::to_string(quality.untagged) + " of " +
                std::to_string(quality.decoded) + " pictures without a readable tag";
    if (!note.empty()) m.note += (m.note.empty() ? "" : "; ") + note;
}

struct Row {
    int w, h, fps;
};

Measure measureOurs(const std::string& display, const Row& row, const std::optional<CpusetGroup>& group,
                    const testing::ScreenAnimator& animator, double warmup, double seconds,
                    const std::string& threading) {
    Measure m;
    const std::string saved = "/tmp/kestrune-bench-ours-" + std::to_string(::getpid()) + ".hevc";
    long firstState = 0, lastState = -1;
    std::vector<std::string> args = {selfPath(), "--serve", display};
    if (group) args.insert(args.end(), {"--cgroup", group->path()});
    if (!threading.empty()) args.insert(args.end(), {"--threading", threading});
    Child child = spawn(args);
    if (child.pid <= 0) {
        m.note = "host did not start";
        return m;
    }
    auto ready = readLine(child.out);
    unsigned port = 0;
    char keyHex[80] = {};
    if (!ready || std::sscanf(ready->c_str(), "ready %u %70s", &port, keyHex) != 2) {
        m.note = "host did not report ready";
        finish(child);
        return m;
    }
    TestPeerOptions options;
    options.port = static_cast<uint16_t>(port);
    for (std::size_t i = 0; i + 1 < std::strlen(keyHex); i += 2)
        options.key.push_back(static_cast<uint8_t>(std::stoi(std::string(keyHex + i, 2), nullptr, 16)));
    try {
        auto peer = TestPeer::connect(options);
        peer->send(peerVideoHello(true));
        if (!waitAdmitted(*peer, 10, nullptr)) throw TestPeerError("not admitted");
        PeerVideo video(*peer, {true, saved});
        PeerVideoRequest request{row.w, row.h, row.fps, 8000};
        peer->send(request.message());
        if (!video.waitFrames(1, 10)) throw TestPeerError("no video");
        std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
        video.reset();
        firstState = animator.state();
        const double cpu0 = cpuSeconds(child.pid);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double cpu1 = cpuSeconds(child.pid);
        lastState = animator.state();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const auto summary = video.summary();
        peer->close();
        m.ok = summary.frames > 0;
        m.fps = static_cast<double>(summary.frames) / elapsed;
        m.cores = (cpu1 - cpu0) / elapsed;
        m.cpuPerFrameMs = summary.frames ? (cpu1 - cpu0) * 1000.0 / static_cast<double>(summary.frames) : 0;
        m.p50 = summary.latencyP50Ms;
        m.p95 = summary.latencyP95Ms;
    } catch (const std::exception& error) {
        m.note = error.what();
    }
    finish(child);
    if (m.ok)
        scoreQuality(m, saved, animator.pictures(), firstState, lastState);
    else
        std::filesystem::remove(saved);
    return m;
}

// keyframeInterval: frames between ffmpeg's keyframes, closed GOPs; 0 leaves libx265's default (250, open GOP).
Measure measureFfmpeg(const std::string& display, const Row& row, const std::optional<CpusetGroup>& group,
                      const testing::ScreenAnimator& animator, double warmup, double seconds, int keyframeInterval) {
    Measure m;
    const std::string out = "/tmp/kestrune-bench-ffmpeg-" + std::to_string(::getpid()) + ".hevc";
    std::string x265Params = "bframes=0:log-level=error";
    if (keyframeInterval > 0) {
        const std::string frames = std::to_string(keyframeInterval);
        x265Params += ":keyint=" + frames + ":min-keyint=" + frames + ":open-gop=0:scenecut=0";
    }
    std::vector<std::string> args;
    if (group) args = {selfPath(), "--in-cgroup", group->path()};
    const std::vector<std::string> ffmpeg = {
        "ffmpeg", "-nostdin", "-loglevel", "error", "-nostats", "-progress", "pipe:1", "-f", "x11grab",
        "-framerate", std::to_string(row.fps), "-video_size", std::to_string(row.w) + "x" + std::to_string(row.h),
        "-i", display, "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-c:v", "libx265", "-preset", "ultrafast",
        "-tune", "zerolatency", "-b:v", "8000k", "-x265-params", x265Params,
        "-t", std::to_string(warmup + seconds + 2), "-f", "hevc", "-y", out};
    args.insert(args.end(), ffmpeg.begin(), ffmpeg.end());
    Child child = spawn(args);
    if (child.pid <= 0) {
        m.note = "ffmpeg did not start";
        return m;
    }
    // ffmpeg reports "frame=N" twice a second on its progress pipe.
    std::atomic<long> frames{0};
    std::thread reader([&] {
        while (auto line = readLine(child.out))
            if (line->rfind("frame=", 0) == 0) frames = std::atol(line->c_str() + 6);
    });
    const auto start = std::chrono::steady_clock::now();
    while (frames == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
    const long f0 = frames;
    const long firstState = animator.state();
    const double cpu0 = cpuSeconds(child.pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long f1 = frames;
    const double cpu1 = cpuSeconds(child.pid);
    const long lastState = animator.state();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    finish(child);
    reader.join();
    const long n = f1 - f0;
    m.ok = n > 0;
    m.fps = static_cast<double>(n) / elapsed;
    m.cores = (cpu1 - cpu0) / elapsed;
    m.cpuPerFrameMs = n > 0 ? (cpu1 - cpu0) * 1000.0 / static_cast<double>(n) : 0;
    if (!m.ok) m.note = "no frames from ffmpeg";
    if (m.ok)
        scoreQuality(m, out, animator.pictures(), firstState, lastState);
    else
        std::filesystem::remove(out);
    return m;
}

int serve(const std::string& display, const std::string& cgroup, const std::string& threading) {
    if (!cgroup.empty() && !joinCgroup(cgroup)) {
        std::fprintf(stderr, "cannot join %s\n", cgroup.c_str());
        return 1;
    }
    std::optional<EncoderParallelism> parallelism;
    if (!threading.empty()) {
        parallelism = parallelismNamed(threading);
        if (!parallelism) {
            std::fprintf(stderr, "unknown threading %s\n", threading.c_str());
            return 1;
        }
    }
    auto host = testing::StreamingHost::start(display, 0, false, parallelism);
    if (!host) return 1;
    std::string hex;
    for (uint8_t b : host->key()) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    std::printf("ready %u %s\n", host->port(), hex.c_str());
    std::fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int signal = 0;
    sigwait(&set, &signal);
    int changes = 0, recoveries = 0;
    for (const auto& line : host->lines()) {
        changes += line.find("adaptive bitrate") != std::string::npos;
        recoveries += line.find("forcing recovery IDR") != std::string::npos;
        if (line.find("pacing ") != std::string::npos) std::fprintf(stderr, "  (host: %s)\n", line.c_str());
    }
    std::fprintf(stderr, "  (host: %d bitrate changes, %d recovery keyframes)\n", changes, recoveries);
    host.reset();
    return 0;
}

std::string ms(const std::optional<double>& v) {
    if (!v) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", *v);
    return text;
}

std::string ssim(const std::optional<double>& v) {
    if (!v) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", *v);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--serve") {
        std::string cgroup, threading;
        for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
            if (args[i] == "--cgroup") cgroup = args[i + 1];
            if (args[i] == "--threading") threading = args[i + 1];
        }
        return serve(args[1], cgroup, threading);
    }
    if (args.size() >= 3 && args[0] == "--in-cgroup") {
        if (!joinCgroup(args[1])) return 126;
        std::vector<char*> rest;
        for (int i = 3; i < argc; ++i) rest.push_back(argv[i]);
        rest.push_back(nullptr);
        execvp(rest[0], rest.data());
        return 127;
    }
    double seconds = 8, warmup = 2;
    std::string scenes = "all", cpuList, threading, cores = "both";
    int onlyRow = -1;  // 0, 1 or 2: one row only
    bool longGop = true;      // ffmpeg also at libx265's default keyframe interval
    bool withFfmpeg = true;   // none: ours alone (to compare settings of ours quickly)
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds") seconds = std::atof(args[i + 1].c_str());
        if (args[i] == "--warmup") warmup = std::atof(args[i + 1].c_str());
        if (args[i] == "--scene") scenes = args[i + 1];
        if (args[i] == "--row") onlyRow = std::atoi(args[i + 1].c_str());
        if (args[i] == "--cpus") cpuList = args[i + 1];
        if (args[i] == "--threading") threading = args[i + 1];
        if (args[i] == "--cores") cores = args[i + 1];
        if (args[i] == "--ffmpeg-keyint") {
            longGop = args[i + 1] == "both";
            withFfmpeg = args[i + 1] != "none";
        }
    }
    if (!threading.empty() && !parallelismNamed(threading)) {
        std::printf("unknown --threading %s\n", threading.c_str());
        return 2;
    }
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    const std::string twoCpus = std::to_string(cpus - 2) + "-" + std::to_string(cpus - 1);
    auto group = CpusetGroup::make(twoCpus, "two");
    std::optional<CpusetGroup> allGroup;
    if (!cpuList.empty()) {
        allGroup = CpusetGroup::make(cpuList, "all");
        if (!allGroup) {
            std::printf("cannot make a cpuset cgroup of CPUs %s\n", cpuList.c_str());
            if (group) group->remove();
            return 1;
        }
        std::printf("all-core rows: cpuset cgroup %s (CPUs %s)\n", allGroup->path().c_str(), cpuList.c_str());
    }
    if (!threading.empty()) std::printf("our encoder's parallelism: %s\n", threading.c_str());
    std::printf("screen streaming: ours (host -> test peer over TLS) vs ffmpeg x11grab + libx265, %.0f s per "
                "measurement after %.0f s warm-up, 8000 kbps\n",
                seconds, warmup);
    if (group)
        std::printf("2-core rows: cpuset cgroup %s (CPUs %s)\n", group->path().c_str(), twoCpus.c_str());
    else
        std::printf("2-core rows skipped: no writable cpuset cgroup\n");
    std::printf("%-14s %-7s %-5s | %8s %8s | %9s %9s %6s | %7s %7s | %7s %7s | %6s %7s %7s\n", "row", "scene",
                "cores", "fps", "ff fps", "ms/frame", "ff ms/fr", "ratio", "cores", "ff cores", "p50 ms", "p95 ms",
                "cpu/s", "ssim", "ff ssim");
    if (longGop)
        std::printf("last four columns: ffmpeg at libx265's default keyframe interval (250, open GOP): its fps, "
                    "our CPU/frame and CPU/s over its, its ssim\n");

    const Row rows[] = {{1280, 720, 30}, {1920, 1080, 30}, {1920, 1080, 60}};
    std::vector<std::pair<std::string, testing::ScreenAnimator::Scene>> sceneList;
    const bool all = scenes == "all";
    if (scenes == "scroll" || scenes == "both" || all)
        sceneList.emplace_back("scroll", testing::ScreenAnimator::Scene::scrollingTexture);
    if (scenes == "box" || scenes == "both" || all)
        sceneList.emplace_back("box", testing::ScreenAnimator::Scene::movingBox);
    if (scenes == "typing" || all) sceneList.emplace_back("typing", testing::ScreenAnimator::Scene::typing);

    for (int r = 0; r < 3; ++r) {
        if (onlyRow >= 0 && r != onlyRow) continue;
        const Row& row = rows[r];
        auto xserver = testing::X11TestServer::start(row.w, row.h);
        if (!xserver) {
            std::printf("Xvfb could not start\n");
            return 1;
        }
        // ffmpeg draws the pointer into its pictures and ours sends it apart: park it in a corner, away
        // from what is measured.
        testing::movePointer(xserver->displayName(), row.w - 1, row.h - 1);
        for (const auto& [sceneName, scene] : sceneList) {
            auto animator = testing::ScreenAnimator::start(xserver->displayName(), scene, 60);
            if (!animator) {
                std::printf("the animator could not open %s\n", xserver->displayName().c_str());
                return 1;
            }
            for (bool confined : {false, true}) {
                if (confined && !group) continue;
                if (cores == (confined ? "all" : "2")) continue;
                const auto& g = confined ? group : allGroup;
                const Measure ours =
                    measureOurs(xserver->displayName(), row, g, *animator, warmup, seconds, threading);
                // ffmpeg on our stream's structure: a closed GOP every two seconds' worth of frames.
                const Measure ff = withFfmpeg ? measureFfmpeg(xserver->displayName(), row, g, *animator, warmup,
                                                              seconds, 2 * row.fps)
                                              : Measure{};
                std::optional<Measure> ffLong;
                if (longGop)
                    ffLong = measureFfmpeg(xserver->displayName(), row, g, *animator, warmup, seconds, 0);
                char label[32];
                std::snprintf(label, sizeof label, "%dx%d@%d", row.w, row.h, row.fps);
                const double ratio = ff.cpuPerFrameMs > 0 ? ours.cpuPerFrameMs / ff.cpuPerFrameMs : 0;
                // CPU per second of session, ours over ffmpeg's: what matters when frames are not all alike.
                const double perSecond = ff.cores > 0 ? ours.cores / ff.cores : 0;
                std::string longColumns;
                if (ffLong) {
                    char text[96];
                    std::snprintf(text, sizeof text, " | %8.1f %6.2f %6.2f %7s", ffLong->fps,
                                  ffLong->cpuPerFrameMs > 0 ? ours.cpuPerFrameMs / ffLong->cpuPerFrameMs : 0,
                                  ffLong->cores > 0 ? ours.cores / ffLong->cores : 0, ssim(ffLong->ssim).c_str());
                    longColumns = text;
                }
                std::printf("%-14s %-7s %-5s | %8.1f %8.1f | %9.2f %9.2f %6.2f | %7.2f %7.2f | %7s %7s | %6.2f %7s "
                            "%7s%s%s%s%s\n",
                            label, sceneName.c_str(), confined ? "2" : "all", ours.fps, ff.fps, ours.cpuPerFrameMs,
                            ff.cpuPerFrameMs, ratio, ours.cores, ff.cores, ms(ours.p50).c_str(), ms(ours.p95).c_str(),
                            perSecond, ssim(ours.ssim).c_str(), ssim(ff.ssim).c_str(), longColumns.c_str(),
                            ours.note.empty() ? "" : ("  ours: " + ours.note).c_str(),
                            ff.note.empty() ? "" : ("  ffmpeg: " + ff.note).c_str(),
                            ffLong && !ffLong->note.empty() ? ("  ffmpeg keyint 250: " + ffLong->note).c_str() : "");
                std::fflush(stdout);
            }
        }
    }
    if (group) group->remove();
    if (allGroup) allGroup->remove();
    return 0;
}
