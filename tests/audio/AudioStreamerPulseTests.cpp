// AudioStreamer over a real PulseAudio server: the private one of the test services, whose default
// sink is the null sink "speakers".

#include "core/Media/Audio/AudioStreamer.h"
#include "platform/Audio/AacEld/AacEldEncoder.h"
#include "platform/linux/Pulse/PulseSystemAudioCapture.h"
#include "platform/Runtime/HostClock.h"
#include "platform/Runtime/PlatformError.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/PollUntil.h"
#include "tests/fixtures/env/PulseTestSupport.h"
#include "tests/fixtures/env/Signals.h"
#include "tests/fixtures/fakes/RecordingAudioEncoder.h"
#include "tests/fixtures/peer/AacDecoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrune {
namespace {

using namespace kestrune::testing;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the streamer against a live sound server and checks what was captured, encoded and decoded,
// as well as the state the server is left in. Tests that check the audio play generated tones with
// paplay, poll until enough loud sound has arrived and measure how much of it lies at the expected
// frequency. Callbacks deliver data while the test body waits, so shared buffers are read under a
// mutex. The tests share one server, so the fixture checks before and after each of them that
// speakers is the default sink.
constexpr double kRate = 48000;

// What `pactl list sinks` says of one sink: its state and how far ahead of its clock it has rendered.
struct SinkReading {
    std::string state;
    // Stays -1 when the sink's block has no latency line, which tells a missing reading from a
    // true zero.
    long aheadUsec = -1;
};

// Gathers fields block by block. Some of them follow the name line, so a match is handed back at
// the next sink's header, or after the loop when it was the last sink. Returns nullopt if no sink
// has exactly this name.
std::optional<SinkReading> readSink(const std::string& name) {
    // pactl translates its labels, so the C locale is needed for the English prefixes matched
    // below.
    std::istringstream lines(commandOutput("LC_ALL=C pactl list sinks 2>/dev/null"));
    std::optional<SinkReading> found;
    SinkReading current;
    bool named = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Sink #", 0) == 0) {
            if (named) return current;
            current = {};
            continue;
        }
        // On a blank line find_first_not_of gives npos. Capping it at the size yields an empty
        // string where substr would otherwise throw.
        auto text = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
        if (text.rfind("State: ", 0) == 0) current.state = text.substr(7);
        if (text == "Name: " + name) named = true;
        if (text.rfind("Latency: ", 0) == 0) current.aheadUsec = std::atol(text.c_str() + 9);
    }
    if (named) found = current;
    return found;
}

// The private sink of a muteLocal capture, once there is one.
std::string privateSinkName() {
    std::istringstream lines(commandOutput("pactl list short sinks 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find("kestrune_capture_");
        // Cuts the name at the next space or tab. Without one, npos - at still exceeds what
        // remains, so substr takes the rest of the line.
        if (at != std::string::npos) return line.substr(at, line.find_first_of(" \t", at) - at);
    }
    return {};
}

class AudioStreamerPulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_PULSE();
        ASSERT_EQ(defaultSink(), "speakers");
    }
    void TearDown() override {
        // Whatever a test did, the server is left as it was found.
        EXPECT_EQ(defaultSink(), "speakers");
        EXPECT_EQ(countLines(commandOutput("pactl list short modules 2>/dev/null"), "kestrune_capture_"), 0);
        for (auto& f : files) std::remove(f.c_str());
    }

    // Joins the real capture to an encoder that records what it is given. The record is shared, so
    // a test can still read it after the streamer and its encoder are gone. The packet callback
    // uses the fixture's members, so the streamer must not outlive the fixture.
    std::unique_ptr<AudioStreamer> makeStreamer(std::shared_ptr<EncoderRecord> record) {
        auto streamer = std::make_unique<AudioStreamer>(PulseSystemAudioCapture::factory(), [record](int) {
            return std::make_unique<RecordingAudioEncoder>(record);
        });
        streamer->onPacket = [this](std::span<const uint8_t>, double ts) {
            std::lock_guard guard(mutex);
            timestamps.push_back(ts);
        };
        return streamer;
    }

    // The number of files so far goes into the name, which keeps two tones of one frequency apart
    // within a test: a first 1000 Hz tone is named tone-1000-0.wav.
    std::string toneFile(double frequency, double seconds) {
        auto path = tempPath("tone-" + std::to_string(int(frequency)) + "-" + std::to_string(files.size()) + ".wav");
        writeToneWav(path, frequency, seconds, 16384);
        files.push_back(path);
        return path;
    }

    // Only reserves a path and registers it for removal; the recorder writes the file. Names must
    // differ within a test, as no counter is added.
    std::string recordingFile(const std::string& name) {
        auto path = tempPath(name + ".raw");
        files.push_back(path);
        return path;
    }

    // Copies what the encoder has seen (channel 0).
    static std::vector<float> captured(EncoderRecord& record) {
        std::lock_guard guard(record.mutex);
        return channelOf(record.samples, 2);
    }

    // Waits until x holds `seconds` of loud audio after its first loud window; returns that index.
    template <typename Source>
    static size_t waitForLoud(Source source, double seconds, std::vector<float>& out) {
        size_t at = std::string::npos;
        pollUntil(
            [&] {
                out = source();
                at = firstLoud(out, kRate, 0.05);
                // npos is tested first, since adding to it would wrap around. For 0.6 s, 28800
                // samples must follow from the loud index on.
                return at != std::string::npos && out.size() >= at + size_t(seconds * kRate);
            },
            15s);
        // After a timeout the tone may be absent or too short. If at is npos the sum wraps, but
        // both branches then return npos.
        return out.size() >= at + size_t(seconds * kRate) ? at : std::string::npos;
    }

    // A sink's monitor carries what the sink plays. The format, rate and channel count have to
    // match how the tests read the file back: 48 kHz interleaved stereo floats.
    static ChildProcess recordMonitor(const std::string& path) {
        return ChildProcess({"parec", "-d", "speakers.monitor", "--raw", "--format=float32le", "--rate=48000",
                             "--channels=2", "--latency-msec=20"},
                            ChildProcess::OutputFile{path});
    }

    std::mutex mutex;
    std::vector<double> timestamps;
    std::vector<std::string> files;
};

TEST_F(AudioStreamerPulseTest, CapturesWhatTheDefaultSinkPlays) {
    auto record = std::make_shared<EncoderRecord>();
    auto streamer = makeStreamer(record);
    // Read before start, as the other is read after stop, both in milliseconds, so the two must
    // enclose the packet timestamps.
    double before = monotonicSeconds() * 1000;
    streamer->start({});

    ChildProcess player({"paplay", toneFile(1000, 3)});
    ASSERT_TRUE(player.started());
    std::vector<float> pcm;
    size_t loud = waitForLoud([&] { return captured(*record); }, 0.6, pcm);
    ASSERT_NE(loud, std::string::npos) << "no tone captured; " << pcm.size() << " samples";
    streamer->stop();
    double after = monotonicSeconds() * 1000;

    // Skips 50 ms after the onset and measures the next half second. These 2400 + 24000 samples
    // fit in the 28800 that waitForLoud has waited for.
    EXPECT_GT(toneShare(pcm, loud + 2400, 24000, kRate, 1000), 0.9);
    EXPECT_LT(toneShare(pcm, loud + 2400, 24000, kRate, 1500), 0.01);
    std::lock_guard guard(mutex);
    ASSERT_FALSE(timestamps.empty());
    for (size_t i = 0; i < timestamps.size(); ++i) {
        EXPECT_GE(timestamps[i], before);
        EXPECT_LE(timestamps[i], after);
        if (i > 0) {
            EXPECT_GE(timestamps[i], timestamps[i - 1]);
        }
    }
}

TEST_F(AudioStreamerPulseTest, ToneSurvivesCaptureEncodeAndDecode) {
    // Declared ahead of the streamer, so the mutex and the packets are destroyed after it; its
    // callback uses both.
    std::mutex packetMutex;
    std::vector<std::vector<uint8_t>> packets;
    AudioStreamer streamer(PulseSystemAudioCapture::factory(), makeAacEldEncoder);
    streamer.onPacket = [&](std::span<const uint8_t> packet, double) {
        std::lock_guard guard(packetMutex);
        packets.emplace_back(packet.begin(), packet.end());
    };
    streamer.start({48000, 2, 64, false});
    ChildProcess player({"paplay", toneFile(1000, 3)});

    // Decodes everything received so far; every packet must decode.
    fixtures::AacDecoder decoder(AudioStreamer::ascELD48kStereo());
    // Kept between polls so that each packet reaches the decoder once and in order. The decoder
    // carries overlap from packet to packet, so a repeat would spoil the signal.
    size_t decodedPackets = 0;
    std::vector<float> pcm;
    auto decodeNew = [&] {
        std::lock_guard guard(packetMutex);
        for (; decodedPackets < packets.size(); ++decodedPackets) {
            std::string error;
            EXPECT_TRUE(decoder.decode(packets[decodedPackets], pcm, &error))
                << "packet " << decodedPackets << ": " << error;
        }
        return channelOf(pcm, 2);
    };
    std::vector<float> decoded;
    size_t loud = waitForLoud(decodeNew, 0.6, decoded);
    streamer.stop();
    ASSERT_NE(loud, std::string::npos) << "no tone decoded from " << decodedPackets << " packets";
    EXPECT_GT(toneShare(decoded, loud + 4800, 19200, kRate, 1000), 0.9);
}

TEST_F(AudioStreamerPulseTest, MuteLocalCapturesWhileTheSpeakersStaySilent) {
    // One stream plays before the capture starts, another starts while it runs.
    ChildProcess early({"paplay", toneFile(700, 12)});
    // The stream has to be connected before start, or the test would not cover moving one that
    // already plays.
    ASSERT_TRUE(pollUntil([] { return sinkInputCount() >= 1; }));

    auto record = std::make_shared<EncoderRecord>();
    auto streamer = makeStreamer(record);
    streamer->start({48000, 2, 64, true});
    EXPECT_THAT(defaultSink(), StartsWith("kestrune_capture_"));

    auto speakersPath = recordingFile("speakers-muted");
    {
        ChildProcess speakers = recordMonitor(speakersPath);
        // One source output is the capture and the other is parec, so this waits until both are
        // recording before the speakers are judged.
        ASSERT_TRUE(pollUntil([] { return sourceOutputCount() >= 2; }));

        std::vector<float> pcm;
        size_t loud = waitForLoud([&] { return captured(*record); }, 0.3, pcm);
        ASSERT_NE(loud, std::string::npos) << "nothing captured while muted";
        EXPECT_GT(toneShare(pcm, loud + 2400, 9600, kRate, 700), 0.8);

        // A stream that starts while muted is captured too (at 1100 Hz, beside the 700 Hz one).
        ChildProcess late({"paplay", toneFile(1100, 3)});
        bool heardLate = pollUntil([&] {
            pcm = captured(*record);
            // The size test comes first because pcm.size() - 9600 is unsigned and would wrap. The
            // share required is low because the 700 Hz tone takes up part of the same window.
            return pcm.size() > 9600 && toneShare(pcm, pcm.size() - 9600, 9600, kRate, 1100) > 0.3;
        });
        EXPECT_TRUE(heardLate) << "the stream started while muted was not captured";
        // At least a second of the speakers' monitor, recorded while both streams play.
        ASSERT_TRUE(pollUntil([&] { return readFloatFile(speakersPath).size() >= size_t(2 * kRate); }));
    }
    auto speakers = readFloatFile(speakersPath);
    EXPECT_LT(rms(speakers), 1e-4) << "the speakers played while muted";

    streamer->stop();
    EXPECT_EQ(defaultSink(), "speakers");

    // The early stream plays on the speakers again.
    auto afterPath = recordingFile("speakers-after");
    ChildProcess again = recordMonitor(afterPath);
    std::vector<float> after;
    size_t loud = waitForLoud([&] { return channelOf(readFloatFile(afterPath), 2); }, 0.3, after);
    ASSERT_NE(loud, std::string::npos) << "the stream did not come back to the speakers";
    EXPECT_GT(toneShare(after, loud + 2400, 9600, kRate, 700), 0.8);
}

TEST_F(AudioStreamerPulseTest, PrivateSinkLeftByAnEndedProcessIsRemovedOnStart) {
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // An exited child keeps its process id until its parent waits for it. Reaping it leaves an id
    // that belonged to a real process and no longer does.
    waitpid(gone, nullptr, 0);
    // What a process killed while capturing with muteLocal leaves behind.
    std::string stale = "kestrune_capture_" + std::to_string(gone) + "_1";
    commandOutput("pactl load-module module-null-sink sink_name=" + stale + " >/dev/null 2>&1");
    commandOutput("pactl set-default-sink " + stale + " 2>&1");
    ASSERT_EQ(defaultSink(), stale);
    ChildProcess player({"paplay", toneFile(1000, 6)});
    ASSERT_TRUE(pollUntil([] { return sinkInputCount() >= 1; }));

    auto record = std::make_shared<EncoderRecord>();
    auto streamer = makeStreamer(record);
    streamer->start({});
    EXPECT_EQ(defaultSink(), "speakers");
    EXPECT_EQ(countLines(commandOutput("pactl list short modules 2>/dev/null"), stale), 0);
    // The stream that played into the abandoned sink is heard on the real one again.
    std::vector<float> pcm;
    EXPECT_NE(waitForLoud([&] { return captured(*record); }, 0.2, pcm), std::string::npos);
    streamer->stop();
}

// An idle sink renders seconds ahead and keeps its monitor quiet until that block is used up; a start
// restarts it so the first packets come at the recording's pace, and never leaves it suspended. With
// muteLocal the freshly loaded private sink is the one recorded.
TEST_F(AudioStreamerPulseTest, StartOnAnIdleSinkLeavesItRenderingAtTheRecordingsPace) {
    for (bool muteLocal : {false, true}) {
        SCOPED_TRACE(muteLocal ? "muteLocal" : "default sink");
        // Wait until the idle default sink is well into one of its long blocks.
        ASSERT_TRUE(pollUntil([] {
            auto sink = readSink("speakers");
            return sink && sink->state == "IDLE" && sink->aheadUsec > 500'000;
        }, 10s)) << "the idle sink never rendered far ahead";

        auto record = std::make_shared<EncoderRecord>();
        auto streamer = makeStreamer(record);
        streamer->start({48000, 2, 64, muteLocal});

        const std::string recorded = muteLocal ? privateSinkName() : "speakers";
        ASSERT_FALSE(recorded.empty());
        // Read once, without polling, because start itself has to leave the sink in this state by
        // the time it returns.
        auto sink = readSink(recorded);
        ASSERT_TRUE(sink) << recorded;
        EXPECT_NE(sink->state, "SUSPENDED");
        // Rules out the -1 of a missing latency line, which would pass the upper limit below.
        EXPECT_GE(sink->aheadUsec, 0);
        EXPECT_LT(sink->aheadUsec, 100'000) << "the sink still renders far ahead: its monitor stays quiet";
        EXPECT_TRUE(pollUntil([&] {
            std::lock_guard guard(mutex);
            return !timestamps.empty();
        }, 10s)) << "no packet";

        streamer->stop();
        std::lock_guard guard(mutex);
        // Cleared so that the second pass has to see a packet of its own.
        timestamps.clear();
    }
    auto speakers = readSink("speakers");
    ASSERT_TRUE(speakers);
    EXPECT_NE(speakers->state, "SUSPENDED");
}

TEST_F(AudioStreamerPulseTest, StopDuringRunningEncodesIsSafe) {
    // Four rounds cover each pairing of muteLocal and immediate destruction: rounds 1 and 3 mute,
    // rounds 0 and 3 reset the streamer straight after stop.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto record = std::make_shared<EncoderRecord>();
        // Stretching each encode makes it likely that stop arrives while one is still running.
        record->duringEncode = [](int) { std::this_thread::sleep_for(2ms); };
        auto streamer = makeStreamer(record);
        streamer->start({48000, 2, 64, round % 2 == 1});
        // The monitor of an idle null sink delivers silence, so encodes run without any player.
        ASSERT_TRUE(record->waitFor([](EncoderRecord& r) { return r.blocks >= 3 && r.inEncode; }));
        streamer->stop();
        if (round % 3 == 0) streamer.reset();  // also drop it right away
        // After an immediate reset the encoder must be destroyed. While the streamer is still held
        // either outcome passes here, and the reset below settles it.
        ASSERT_TRUE(record->waitFor([](EncoderRecord& r) { return r.destroyed; }) || streamer);
        if (streamer) {
            streamer.reset();
            ASSERT_TRUE(record->waitFor([](EncoderRecord& r) { return r.destroyed; }));
        }
        std::lock_guard guard(record->mutex);
        EXPECT_FALSE(record->destroyedDuringEncode);
    }
}

TEST_F(AudioStreamerPulseTest, StartFailsClearlyWithoutASoundServer) {
    // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
    std::string saved = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", "unix:/nonexistent/kestrune/pulse-native", 1);
    auto record = std::make_shared<EncoderRecord>();
    auto streamer = makeStreamer(record);
    try {
        streamer->start({});
        ADD_FAILURE() << "start succeeded without a server";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.domain(), "Kestrune.AudioStreamer");
        EXPECT_EQ(e.code(), 4);
        EXPECT_THAT(e.what(), StartsWith("sound server connection failed: "));
        EXPECT_THAT(e.what(), HasSubstr("PulseAudio or PipeWire"));
    }
    // Put back before TearDown, whose pactl calls depend on the same variable. The checks above
    // are non-fatal, so a mismatch does not skip this line.
    setenv("PULSE_SERVER", saved.c_str(), 1);
    // Stopping after a failed start has to be harmless, and no audio may have reached the encoder.
    streamer->stop();
    std::lock_guard guard(record->mutex);
    EXPECT_EQ(record->blocks, 0);
}

}  // namespace
}  // namespace kestrune
