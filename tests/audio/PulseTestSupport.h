/*
 * Lets sound tests start helper programs, ask the server about its streams through pactl, wait for
 * its state to settle and judge recorded audio by numbers. Recordings pass through as raw float
 * files: one function loads them, another thins interleaved samples to a single channel, and the
 * onset search tells the measuring functions where to begin. Offsets and counts in the measuring
 * functions are samples of one channel, so interleaved data has to be thinned first. The helpers
 * share no state except the environment, which children inherit.
 */
#pragma once

// Helpers for tests against the private PulseAudio server that the test services start
// (PULSE_SERVER, a null sink "speakers" as the default).

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to each spawned child, so it talks to the same PULSE_SERVER as the test.
extern char** environ;

namespace kestrune::testing {

// A variable that is set but empty counts as not configured.
inline bool pulseConfigured() {
    const char* server = std::getenv("PULSE_SERVER");
    return server && *server;
}

// FAIL() returns from the enclosing function, so this belongs directly in a void test body or
// SetUp, not in a helper that returns a value. A missing server fails the test instead of skipping
// it.
#define KESTRUNE_REQUIRE_PULSE()                                                                              \
    do {                                                                                                     \
        if (!::kestrune::testing::pulseConfigured())                                                         \
            FAIL() << "PULSE_SERVER is not set: run under scripts/lib/services.sh start_test_services";      \
    } while (0)

// A child process with an argument vector (no shell), optionally writing its stdout to a file.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& args, const std::string& stdoutPath = {}) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // The argument vector has to end with a null pointer. The other entries point into the
        // caller's strings, which outlive the spawn call.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!stdoutPath.empty()) {
            // Truncating keeps samples of an earlier run out of the new recording.
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        // The program is looked up in PATH. After an error the pid is not usable, so it is set
        // back to -1, which makes started() false and terminate() a no-op.
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() { terminate(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    void terminate() {
        if (pid_ <= 0) return;
        // The wait reaps the child and has no time limit, so the program must exit on SIGTERM.
        // Resetting pid_ afterwards lets the destructor run after an explicit terminate() without
        // signalling a pid that may belong to another process by then.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Output of a fixed command line (no outside input reaches it).
inline std::string commandOutput(const std::string& command) {
    std::string out;
    // popen runs the command through a shell, which is what makes the callers' "2>/dev/null" work.
    // If the pipe can't be opened the result is empty, and the exit status is not reported.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
        pclose(pipe);
    }
    return out;
}

inline std::string defaultSink() {
    // pactl ends its answer with a newline, which would spoil a comparison with a sink name. The
    // result is empty when pactl prints nothing.
    std::string info = commandOutput("pactl get-default-sink 2>/dev/null");
    while (!info.empty() && (info.back() == '\n' || info.back() == ' ')) info.pop_back();
    return info;
}

inline int countLines(const std::string& text, const std::string& needle) {
    int count = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts. For "a\tb\nc\n" and a tab as needle, the
        // lines are [0,3) and [4,5), start then reaches 6 and the loop ends with a count of 1.
        if (end == std::string::npos) end = text.size();
        if (text.substr(start, end - start).find(needle) != std::string::npos) ++count;
        start = end + 1;
    }
    return count;
}

// Polls cond every 20 ms for at most timeout; for conditions outside the process (the sound server).
template <typename Cond>
bool pollUntil(Cond cond, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the deadline catches a condition that came true during the final sleep,
    // and gives a zero timeout one try.
    return cond();
}

// The short listing separates its columns with tabs, so counting lines with a tab counts streams.
// A failing pactl also gives 0, the same as no streams.
inline int sinkInputCount() { return countLines(commandOutput("pactl list short sink-inputs 2>/dev/null"), "\t"); }
inline int sourceOutputCount() {
    return countLines(commandOutput("pactl list short source-outputs 2>/dev/null"), "\t");
}

// A 16-bit PCM WAV file of a sine at the given frequency (0.5 of full scale).
inline void writeToneWav(const std::string& path, double frequency, double seconds, int rate = 48000,
                         int channels = 2) {
    auto frames = static_cast<uint32_t>(seconds * rate);
    // Two bytes per sample: 1 s at 48000 Hz in stereo is 48000 frames and 192000 bytes.
    uint32_t dataBytes = frames * channels * 2;
    std::ofstream f(path, std::ios::binary);
    // Integers are written in the host's byte order, while WAV wants little endian, so this relies
    // on a little-endian machine.
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36.
    u32(36 + dataBytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * 2));
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    f.write("data", 4);
    u32(dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        auto s = static_cast<int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * frequency * i / rate)));
        for (int c = 0; c < channels; ++c) u16(static_cast<uint16_t>(s));
    }
}

inline std::vector<float> readFloatFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The recorder may still be writing, so a cut-off last sample is dropped: 10 bytes give 2
    // floats. A missing file gives an empty vector.
    std::vector<float> out(bytes.size() / sizeof(float));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// Channel 0 of interleaved samples.
inline std::vector<float> firstChannel(const std::vector<float>& interleaved, int channels) {
    std::vector<float> out;
    // An incomplete last frame is skipped: 5 samples in stereo give 2.
    for (size_t i = 0; i + channels <= interleaved.size(); i += channels) out.push_back(interleaved[i]);
    return out;
}

inline double rms(const std::vector<float>& x, size_t from = 0, size_t count = SIZE_MAX) {
    // SIZE_MAX stands for "to the end" and is tested before the addition, which would overflow for
    // a nonzero from. A window past the end is shortened, and an empty one yields 0.
    size_t end = std::min(x.size(), count == SIZE_MAX ? x.size() : from + count);
    if (end <= from) return 0;
    double sum = 0;
    for (size_t i = from; i < end; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(end - from));
}

// The share of the signal's energy at one frequency (Goertzel): near 1 for a clean tone.
inline double toneShare(const std::vector<float>& x, size_t from, size_t count, double rate, double frequency) {
    if (from + count > x.size() || count == 0) return 0;
    double w = 2 * M_PI * frequency / rate, coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = from; i < from + count; ++i) {
        double s0 = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += double(x[i]) * x[i];
    }
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of amplitude A over n samples has power near (A*n/2)^2 and energy near A*A*n/2, so
    // the quotient comes to 1. This holds best for whole cycles, such as 22 cycles of 440 Hz in
    // 2400 samples at 48 kHz. Silence gives 0 instead of a division by zero.
    return energy > 0 ? 2 * power / (double(count) * energy) : 0;
}

// The onset of the first 50 ms window louder than the threshold: its first sample above the threshold.
// npos when there is none.
inline size_t firstLoud(const std::vector<float>& x, double rate, double threshold) {
    size_t window = static_cast<size_t>(rate / 20);
    // Windows overlap by half, at 48 kHz 2400 samples in steps of 1200. Judging the whole window
    // first keeps a lone click from passing as the onset.
    for (size_t i = 0; i + window <= x.size(); i += window / 2) {
        if (rms(x, i, window) <= threshold) continue;
        for (size_t j = i; j < i + window; ++j)
            if (std::fabs(x[j]) > threshold) return j;
    }
    return std::string::npos;
}

// The process id keeps test programs running at the same time apart. Within one process the same
// name gives the same path again, and no file is created here.
inline std::string tempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/kestrune-" + std::to_string(getpid()) + "-" + name;
}

}  // namespace kestrune::testing
