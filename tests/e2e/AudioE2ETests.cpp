// The phone's audio end to end, over the private PulseAudio server (PULSE_SERVER, default sink
// "speakers"): a tone played into the sink reaches the test peer as AAC-ELD frames that decode; the
// kestrune-peer program, connected to the kestrune-host program, saves them into a file that ffmpeg
// reads without a warning and decodes; microphone frames from the phone are played on the sink and come
// back in the system audio.
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/FfmpegReadWarnings.h"
#include "tests/fixtures/env/PollUntil.h"
#include "tests/fixtures/env/PulseTestSupport.h"
#include "tests/fixtures/env/Signals.h"
#include "tests/fixtures/env/StreamingHost.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/peer/AacDecoder.h"
#include "tests/fixtures/peer/PeerAudio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::channelOf;
using testing::pollUntil;
using testing::readFloatFile;
using testing::rms;
using testing::runProgram;
using testing::toneShare;
using testing::writeToneWav;

constexpr double packetSeconds = 512.0 / 48000.0;

// Signal helpers ----------------------------------------------------------------------------------------

// The number of 100 ms windows that hold the tone: loud, and most of their energy at its frequency.
int toneWindows(const std::vector<float>& x, double rate, double frequency, double minRms = 0.05) {
    const auto window = static_cast<std::size_t>(rate / 10);
    int found = 0;
    for (std::size_t i = 0; i + window <= x.size(); i += window)
        if (rms(x, i, window) > minRms && toneShare(x, i, window, rate, frequency) > 0.9) ++found;
    return found;
}

struct Wav {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    std::vector<float> samples;  // interleaved
};

// A PCM WAV file as ffmpeg writes it (16-bit by default); nothing for anything else.
std::optional<Wav> readWav(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto u32 = [&](std::size_t at) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto u16 = [&](std::size_t at) {
        uint16_t v;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    Wav wav;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = u32(at + 4);
        const std::size_t body = at + 8;
        const std::size_t end = std::min<std::size_t>(bytes.size(), body + size);
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
            if (u16(body) != 1) return std::nullopt;
            wav.channels = u16(body + 2);
            wav.rate = static_cast<int>(u32(body + 4));
            wav.bits = u16(body + 14);
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            if (wav.bits != 16 || wav.channels <= 0) return std::nullopt;
            for (std::size_t i = body; i + 2 <= end; i += 2)
                wav.samples.push_back(static_cast<int16_t>(u16(i)) / 32768.0f);
            return wav;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

// Tests -------------------------------------------------------------------------------------------------

class AudioE2E : public ::testing::Test {
protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_PULSE();
        dir = std::filesystem::temp_directory_path() / ("kestrune-audio-e2e-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        host.reset();
        if (!std::getenv("KESTRUNE_KEEP_AUDIO")) std::filesystem::remove_all(dir);
    }

    // Plays a tone into the default sink with paplay until the returned process is dropped, and
    // returns once the sink's monitor carries it. An idle null sink renders ahead in long blocks and
    // only takes up a low-latency client's pace after the block in progress: so the first two seconds
    // of capture would otherwise be empty.
    std::unique_ptr<testing::ChildProcess> playTone(double frequency, double amplitude) {
        const auto file = (dir / ("tone-" + std::to_string(int(frequency)) + ".wav")).string();
        writeToneWav(file, frequency, 30, 32767 * amplitude);
        auto player =
            std::make_unique<testing::ChildProcess>(std::vector<std::string>{"paplay", "--latency-msec=20", file});
        const auto recorded = (dir / "tone-check.raw").string();
        testing::ChildProcess recorder({"parec", "-d", "speakers.monitor", "--raw", "--format=float32le",
                                        "--rate=16000", "--channels=1", "--latency-msec=20", recorded});
        EXPECT_TRUE(pollUntil([&] { return toneWindows(readFloatFile(recorded), 16000, frequency) >= 2; }, 10s))
            << "the tone does not reach the sink's monitor";
        return player;
    }

    std::filesystem::path dir;
    std::unique_ptr<testing::StreamingHost> host;
};

TEST_F(AudioE2E, ToneOnTheSinkReachesThePhoneAsAacEldPacketsThatAllDecode) {
    host = testing::StreamingHost::start("", 0, true);
    ASSERT_TRUE(host) << "the server did not start";
    auto tone = playTone(1000, 0.5);
    auto peer = host->connectPhone();
    PeerAudio::Options options;
    options.keepPackets = true;
    PeerAudio audio(*peer, options);
    audio.start();

    auto reply = audio.waitReply(10);
    ASSERT_TRUE(reply) << "no audioConfig reply; audioFailed: " << audio.failure().value_or("(none)");
    EXPECT_TRUE(reply->on);
    EXPECT_EQ(reply->codec, "aac-eld");
    EXPECT_EQ(reply->sampleRate, 48000);
    EXPECT_EQ(reply->channels, 2);
    EXPECT_EQ(reply->bitrateKbps, 64);
    EXPECT_EQ(reply->frameMs, 10);
    EXPECT_FALSE(reply->muteLocal.has_value());
    const auto asc = audio.audioSpecificConfig();
    ASSERT_EQ(asc, (std::vector<uint8_t>{0xF8, 0xE6, 0x40, 0x00}));
    EXPECT_TRUE(host->waitLine("first audio packet: ", 10));

    // Two seconds of sound, as the phone receives it.
    ASSERT_TRUE(audio.waitPackets(200, 15));
    const auto packets = audio.packets();
    peer->close();
    const auto summary = audio.summary();
    ASSERT_TRUE(summary.firstPacketDelayMs);
    EXPECT_LT(*summary.firstPacketDelayMs, 2000);

    fixtures::AacDecoder decoder(asc);
    std::vector<float> pcm;
    uint64_t previousTs = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto& packet = packets[i];
        SCOPED_TRACE("packet " + std::to_string(i));
        ASSERT_EQ(packet.flags, 0);
        ASSERT_FALSE(packet.body.empty());
        // The timestamp is the host media clock in milliseconds when the packet was encoded.
        ASSERT_GE(packet.ts, previousTs);
        ASSERT_LE(double(packet.ts), packet.arrivalMs + 1);
        ASSERT_GT(double(packet.ts), packet.arrivalMs - 2000);
        previousTs = packet.ts;
        const std::size_t before = pcm.size();
        std::string error;
        ASSERT_TRUE(decoder.decode(packet.body, pcm, &error)) << error;
        ASSERT_EQ(pcm.size() - before, 512u * 2);
    }
    EXPECT_EQ(decoder.channels(), 2);
    EXPECT_EQ(decoder.profileName(), "ELD");

    // The tone is there in both channels at its level (0.5 of full scale: RMS 0.35) once it flows.
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const auto x = channelOf(pcm, 2, c);
        const int windows = toneWindows(x, 48000, 1000, 0.2);
        EXPECT_GE(windows, int(x.size() / 4800) - 4) << "of " << x.size() / 4800 << " windows";
        const std::size_t last = x.size() - 24000;  // the last half second
        EXPECT_NEAR(rms(x, last, 24000), 0.3536, 0.07);
    }
}

TEST_F(AudioE2E, OutlandishBitratesFromThePhoneStillGiveDecodableAudio) {
    host = testing::StreamingHost::start("", 0, true);
    ASSERT_TRUE(host) << "the server did not start";
    auto tone = playTone(1000, 0.5);
    auto peer = host->connectPhone();
    // Each request restarts the audio; the encoder keeps to the rates it can make (8 to 512 kbps).
    for (const int64_t kbps : {int64_t{-5}, int64_t{0}, int64_t{1'000'000'000'000}}) {
        SCOPED_TRACE("bitrateKbps " + std::to_string(kbps));
        PeerAudio::Options options;
        options.bitrateKbps = kbps;
        options.keepPackets = true;
        PeerAudio audio(*peer, options);
        audio.start();
        auto reply = audio.waitReply(10);
        ASSERT_TRUE(reply) << "audioFailed: " << audio.failure().value_or("(none)");
        EXPECT_EQ(reply->bitrateKbps, kbps);  // the reply names the rate asked for
        ASSERT_TRUE(audio.waitPackets(100, 10));
        fixtures::AacDecoder decoder(audio.audioSpecificConfig());
        std::vector<float> pcm;
        for (const auto& packet : audio.packets()) {
            std::string error;
            ASSERT_TRUE(decoder.decode(packet.body, pcm, &error)) << error;
        }
        const auto summary = audio.summary();
        EXPECT_GE(summary.kbps, 4) << PeerAudio::line(summary);
        EXPECT_LE(summary.kbps, 520) << PeerAudio::line(summary);
    }
}

TEST_F(AudioE2E, PeerProgramSavesAudioOfTheHostProgramThatFfmpegReadsCleanly) {
    auto tone = playTone(660, 0.4);
    // The host program with its own home; it prints where to connect.
    testing::TempHome home;
    testing::ChildProcess hostProgram({std::string(KESTRUNE_BIN_DIR) + "/kestrune-host", "--port", "0",
                                       "--approve-all"});
    std::string port, key;
    while (port.empty() || key.empty()) {
        auto line = hostProgram.readLine(10s);
        ASSERT_TRUE(line) << "kestrune-host did not print its port and key";
        if (line->rfind("KESTRUNE_PORT=", 0) == 0) port = line->substr(14);
        if (line->rfind("KESTRUNE_KEY=", 0) == 0) key = line->substr(13);
    }

    const auto file = (dir / "saved.mka").string();
    const auto run = runProgram({std::string(KESTRUNE_BIN_DIR) + "/kestrune-peer", "--connect", "127.0.0.1:" + port,
                                 "--key", key, "--save-audio", file, "--seconds", "3"},
                                30s);
    hostProgram.stop();
    ASSERT_EQ(run.status, 0);
    bool sawReply = false;
    std::optional<std::string> summary;
    for (const auto& line : run.lines) {
        sawReply = sawReply || line.find("\"type\":\"audioConfig\"") != std::string::npos;
        if (line.rfind("audio: ", 0) == 0) summary = line;
    }
    EXPECT_TRUE(sawReply);
    ASSERT_TRUE(summary) << "no summary line";
    unsigned long long packets = 0, bytes = 0;
    double kbps = 0, firstMs = 0;
    ASSERT_EQ(std::sscanf(summary->c_str(), "audio: packets=%llu bytes=%llu kbps=%lf first_packet_ms=%lf", &packets,
                          &bytes, &kbps, &firstMs),
              4)
        << *summary;
    // Three seconds of packets (the program waits for the reply before its time starts).
    EXPECT_GE(packets, 250u) << *summary;
    EXPECT_GT(firstMs, 0) << *summary;
    EXPECT_LT(firstMs, 3000) << *summary;
    EXPECT_GT(kbps, 32) << *summary;
    EXPECT_LT(kbps, 96) << *summary;
    std::printf("kestrune-peer: %s\n", summary->c_str());

    const auto probe = runProgram({"ffprobe", "-v", "error", "-show_entries",
                                   "stream=codec_name,profile,sample_rate,channels", "-of", "default=nw=1", file},
                                  30s);
    ASSERT_EQ(probe.status, 0);
    EXPECT_THAT(probe.lines, ::testing::IsSupersetOf({std::string("codec_name=aac"), std::string("profile=ELD"),
                                                      std::string("sample_rate=48000"), std::string("channels=2")}));

    EXPECT_EQ(testing::ffmpegReadWarnings(file), std::vector<std::string>{});
    // Packet n is stamped at sample 512 n, in the file's milliseconds: whatever the arrival times were,
    // no packet overlaps the one before it and none leaves a hole.
    const auto times = runProgram({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=pts",
                                   "-of", "csv=p=0", file},
                                  30s);
    ASSERT_EQ(times.status, 0);
    ASSERT_EQ(times.lines.size(), packets);
    for (std::size_t n = 0; n < times.lines.size(); ++n) {
        ASSERT_EQ(std::stoll(times.lines[n]), std::llround(double(n) * 512 * 1000 / 48000)) << "packet " << n;
    }

    const auto wavPath = (dir / "out.wav").string();
    const auto decode = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file, wavPath}, 30s);
    ASSERT_EQ(decode.status, 0);
    const auto wav = readWav(wavPath);
    ASSERT_TRUE(wav) << "ffmpeg wrote no 16-bit WAV file";
    EXPECT_EQ(wav->rate, 48000);
    ASSERT_EQ(wav->channels, 2);
    // Every packet saved comes back as 512 frames.
    const std::size_t frames = wav->samples.size() / 2;
    EXPECT_EQ(frames, packets * 512);
    const auto left = channelOf(wav->samples, 2, 0);
    const int windows = toneWindows(left, 48000, 660, 0.15);
    EXPECT_GE(windows, int(left.size() / 4800) - 4) << "of " << left.size() / 4800 << " windows";
}

TEST_F(AudioE2E, MicrophoneFramesArePlayedOnTheSinkAndComeBackInTheSystemAudio) {
    // An independent witness: parec records the sink's monitor at the phone's rate.
    const auto recorded = (dir / "monitor.raw").string();
    testing::ChildProcess recorder({"parec", "-d", "speakers.monitor", "--raw", "--format=float32le", "--rate=16000",
                                    "--channels=1", "--latency-msec=20", recorded});
    // An idle null sink renders in long blocks until a low-latency client arrives: wait until the
    // recorder receives data, so the sink runs at its latency before anything is played.
    ASSERT_TRUE(pollUntil([&] { return readFloatFile(recorded).size() >= 1600; }, 10s));

    host = testing::StreamingHost::start("", 0, true);
    ASSERT_TRUE(host) << "the server did not start";
    auto peer = host->connectPhone();
    PeerAudio::Options options;
    options.keepPackets = true;
    PeerAudio audio(*peer, options);
    audio.start();
    ASSERT_TRUE(audio.waitReply(10)) << "audioFailed: " << audio.failure().value_or("(none)");

    // Bodies no phone should send (empty, one byte, an odd length) are taken without harm.
    audio.sendMicrophone({});
    audio.sendMicrophone(std::vector<uint8_t>{0x01});
    audio.sendMicrophone(std::vector<uint8_t>{0x00, 0x10, 0x7f});
    // 1.2 s of a 440 Hz tone from the phone's microphone (0.4 of full scale).
    audio.sendMicrophoneTone(440, 1.2, 0.4);
    const auto started = host->waitLine("mic playback ", 10);
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, "mic playback started @16000Hz");

    // What the sink played: the tone, for about as long as it was sent (the queue drops nothing at the
    // phone's pace).
    ASSERT_TRUE(pollUntil([&] { return toneWindows(readFloatFile(recorded), 16000, 440) >= 10; }, 10s))
        << toneWindows(readFloatFile(recorded), 16000, 440) << " windows of the tone on the monitor";
    // The system audio carries it back to the phone: packets up to half a second after the tone.
    const std::size_t sentAt = audio.packets().size();
    ASSERT_TRUE(audio.waitPackets(sentAt + std::size_t(0.5 / packetSeconds), 10));
    recorder.stop();

    const auto monitor = readFloatFile(recorded);
    const int heard = toneWindows(monitor, 16000, 440);
    EXPECT_GE(heard, 10);
    EXPECT_LE(heard, 13);

    const auto packets = audio.packets();
    fixtures::AacDecoder decoder(audio.audioSpecificConfig());
    std::vector<float> pcm;
    for (const auto& packet : packets) {
        std::string error;
        ASSERT_TRUE(decoder.decode(packet.body, pcm, &error)) << error;
    }
    const auto x = channelOf(pcm, 2, 0);
    EXPECT_GE(toneWindows(x, 48000, 440), 8) << "windows of the microphone tone in the system audio";
}

}  // namespace
}  // namespace kestrune
