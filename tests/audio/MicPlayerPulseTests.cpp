// MicPlayer over a real PulseAudio server: what it plays is recorded back from the default sink's
// monitor.

#include "core/Media/Audio/MicPlayer.h"
#include "platform/linux/Pulse/PulsePcmPlayback.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/PollUntil.h"
#include "tests/fixtures/env/PulseTestSupport.h"
#include "tests/fixtures/env/Signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace kestrune {
namespace {

using namespace kestrune::testing;
using namespace std::chrono_literals;
using ::testing::StartsWith;

class MicPlayerPulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_PULSE();
        MicPlayer::setLog([this](std::string_view line) {
            std::lock_guard guard(mutex);
            lines.emplace_back(line);
            changed.notify_all();
        });
    }
    void TearDown() override {
        MicPlayer::setLog({});
        if (!std::getenv("KESTRUNE_KEEP_AUDIO")) std::remove(path.c_str());
    }

    std::string waitForLog(const std::string& prefix) {
        std::unique_lock lock(mutex);
        std::string found;
        changed.wait_for(lock, 10s, [&] {
            for (auto& l : lines)
                if (l.rfind(prefix, 0) == 0) return found = l, true;
            return false;
        });
        return found;
    }

    // s16le mono at 16 kHz, as the phone sends it.
    static std::vector<uint8_t> toneBody(double frequency, size_t from, size_t count) {
        std::vector<uint8_t> body;
        for (size_t i = from; i < from + count; ++i) {
            auto s = static_cast<uint16_t>(
                static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * frequency * double(i) / 16000))));
            body.push_back(static_cast<uint8_t>(s & 0xFF));
            body.push_back(static_cast<uint8_t>(s >> 8));
        }
        return body;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::string path = tempPath("mic-monitor.raw");
};

TEST_F(MicPlayerPulseTest, MicrophoneIsHeardOnTheDefaultSink) {
    ChildProcess recorder({"parec", "-d", "speakers.monitor", "--raw", "--format=float32le", "--rate=48000",
                           "--channels=2", "--latency-msec=20"},
                          ChildProcess::OutputFile{path});
    // An idle null sink renders in long blocks until a low-latency client arrives; wait until the
    // recorder receives data, so the sink runs at its latency before anything is played.
    ASSERT_TRUE(pollUntil([&] { return readFloatFile(path).size() >= 4800; }));

    MicPlayer player(PulsePcmPlayback::factory());
    player.start(16000);
    ASSERT_EQ(waitForLog("mic playback "), "mic playback started @16000Hz");

    // 1.2 s of a 440 Hz tone in 20 ms bodies: 160 ms at once (within the 200 ms queue, so a late
    // wake-up of this thread on a loaded machine does not starve the output), then at the pace a
    // phone sends them.
    const size_t total = 16000 * 6 / 5, lead = 16000 * 4 / 25;
    player.feed(toneBody(440, 0, lead));
    auto next = std::chrono::steady_clock::now();
    for (size_t at = lead; at < total; at += 320) {
        next += 20ms;
        std::this_thread::sleep_until(next);
        player.feed(toneBody(440, at, 320));
    }

    std::vector<float> heard;
    size_t loud = std::string::npos;
    pollUntil([&] {
        heard = channelOf(readFloatFile(path), 2);
        loud = firstLoud(heard, 48000, 0.05);
        return loud != std::string::npos && heard.size() >= loud + 48000;
    });
    player.stop();
    ASSERT_NE(loud, std::string::npos) << "nothing heard on the speakers";
    ASSERT_GE(heard.size(), loud + 48000);
    // The first second after the onset (PipeWire fades a new stream in over ~15 ms) is the tone, and
    // continuous: its 10 ms windows are as loud as the tone (RMS 0.26). A gap at every body darkens
    // about half of them; a stall of the loaded test machine darkens a short run, which is tolerated.
    std::vector<size_t> dips;
    for (size_t at = loud + 2400; at + 480 <= loud + 48000; at += 480) {
        if (rms(heard, at, 480) < 0.22) dips.push_back((at - loud) / 48);
    }
    EXPECT_LE(dips.size(), 9u) << "dropouts at ms " << ::testing::PrintToString(dips);
    int pure = 0;
    for (size_t at = loud + 2400; at + 2400 <= loud + 48000; at += 2400) {
        pure += toneShare(heard, at, 2400, 48000, 440) > 0.8;
    }
    EXPECT_GE(pure, 15) << "of 19 windows of 50 ms hold the 440 Hz tone";
    EXPECT_EQ(player.droppedSamples(), 0u) << "real-time feeding overflowed the queue";
    EXPECT_EQ(waitForLog("mic playback stopped"), "mic playback stopped");
}

TEST_F(MicPlayerPulseTest, UnreachableServerIsLoggedAndDataIgnored) {
    std::string saved = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", "unix:/nonexistent/kestrune/pulse-native", 1);
    MicPlayer player(PulsePcmPlayback::factory());
    player.start(16000);
    std::string line = waitForLog("mic playback ");
    setenv("PULSE_SERVER", saved.c_str(), 1);
    EXPECT_THAT(line, StartsWith("mic playback failed: sound server connection failed: "));
    EXPECT_FALSE(player.running());
    player.feed(toneBody(440, 0, 320));
    EXPECT_EQ(player.droppedSamples(), 0u);
}

}  // namespace
}  // namespace kestrune
