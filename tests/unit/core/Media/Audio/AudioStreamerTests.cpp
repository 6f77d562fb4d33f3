/*
 * Drives the audio streamer with a fake capture and a recording encoder, both handed in through
 * its factories. Samples pushed by the test are gathered into blocks of 1024 interleaved values,
 * encoded away from the pushing thread and passed to onPacket with a time stamp. Packets and log
 * lines therefore arrive on other threads, so each list has its own mutex and condition variable,
 * and tests wait for a state instead of sleeping. The cases cover block order, backlog limits,
 * start errors and stopping at awkward moments.
 */
#include "core/Media/Audio/AudioStreamer.h"

#include "platform/Runtime/PlatformError.h"
#include "tests/fixtures/fakes/RecordingAudioEncoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using testing::EncoderRecord;
using testing::RecordingAudioEncoder;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A capture whose samples the test pushes by hand, standing in for the sound server's audio thread.
struct FakeCaptureState {
    std::mutex mutex;
    // Set by a successful start and emptied by stop, so an empty handler means that no capture is
    // running.
    SystemAudioCapture::SampleHandler handler;
    std::optional<AudioCaptureOptions> options;
    // When set, start throws this instead of installing the handler.
    std::optional<AudioCaptureError> failWith;
    int starts = 0;
    int stops = 0;

    void push(const float* samples, std::size_t count) {
        // The handler is copied under the lock and called outside it; otherwise a stop reached
        // during the call would block on the same mutex.
        SystemAudioCapture::SampleHandler h;
        {
            std::lock_guard guard(mutex);
            h = handler;
        }
        // A failed ASSERT returns from push only; the calling test goes on.
        ASSERT_TRUE(h) << "capture not running";
        h(samples, count);
    }
    void push(const std::vector<float>& samples) { push(samples.data(), samples.size()); }
};

class FakeCapture final : public SystemAudioCapture {
public:
    explicit FakeCapture(std::shared_ptr<FakeCaptureState> state) : state_(std::move(state)) {}
    void start(const AudioCaptureOptions& options, SampleHandler onSamples) override {
        std::lock_guard guard(state_->mutex);
        // Counted before the possible throw, so failed starts count too.
        ++state_->starts;
        state_->options = options;
        if (state_->failWith) throw *state_->failWith;
        state_->handler = std::move(onSamples);
    }
    void stop() override {
        std::lock_guard guard(state_->mutex);
        ++state_->stops;
        state_->handler = nullptr;
    }
    bool isRunning() const override { return true; }

private:
    // Shared with the fixture, so the counts can still be read after the streamer has destroyed
    // its capture.
    std::shared_ptr<FakeCaptureState> state_;
};

struct Packet {
    std::vector<uint8_t> bytes;
    double timestampMs;
};

class AudioStreamerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log sink belongs to the class, not to one streamer, and this one captures the
        // fixture.
        AudioStreamer::setLog([this](std::string_view line) {
            std::lock_guard guard(logMutex);
            logLines.emplace_back(line);
            logChanged.notify_all();
        });
    }
    // Takes the sink away before the fixture and its log members are destroyed; a later line would
    // otherwise reach a dead object.
    void TearDown() override { AudioStreamer::setLog({}); }

    std::unique_ptr<AudioStreamer> makeStreamer(Clock clock = monotonicSeconds) {
        auto streamer = std::make_unique<AudioStreamer>(
            [state = capture] { return std::make_unique<FakeCapture>(state); },
            [record = record](int bitrate) {
                // The list is static and keeps growing over the tests of one run, so only its last
                // element says anything about the current test.
                requestedBitrates.push_back(bitrate);
                return std::make_unique<RecordingAudioEncoder>(record);
            },
            std::move(clock));
        streamer->onPacket = [this](std::span<const uint8_t> bytes, double ts) {
            std::lock_guard guard(packetMutex);
            // A span owns nothing, so the bytes are copied for checks made after the callback has
            // returned.
            packets.push_back({{bytes.begin(), bytes.end()}, ts});
            packetsChanged.notify_all();
        };
        return streamer;
    }

    bool waitForPackets(std::size_t count) {
        std::unique_lock lock(packetMutex);
        // Satisfied by more packets than asked for; a test that needs the exact number checks the
        // size afterwards. Gives false after ten seconds.
        return packetsChanged.wait_for(lock, std::chrono::seconds(10), [&] { return packets.size() >= count; });
    }

    bool waitForLog(const std::string& prefix) {
        std::unique_lock lock(logMutex);
        return logChanged.wait_for(lock, std::chrono::seconds(10), [&] {
            // Searching backwards from position 0 can match only at the start, so this compares
            // prefixes.
            for (auto& l : logLines)
                if (l.rfind(prefix, 0) == 0) return true;
            return false;
        });
    }

    // Makes the encoder's first pass wait inside its encode until the returned promise is set.
    std::promise<void> holdFirstEncode() {
        // The caller has to keep the returned promise: destroying it unset also ends the wait.
        std::promise<void> release;
        record->duringEncode = [released = release.get_future().share()](int block) {
            // Only block 0 waits, so once released the later blocks run through.
            if (block == 0) released.wait();
        };
        return release;
    }

    static std::vector<float> ramp(std::size_t count, float from = 0) {
        std::vector<float> v(count);
        // Each sample holds its own position, so a lost, repeated or swapped one shows. The values
        // used here are whole numbers a float holds exactly.
        std::iota(v.begin(), v.end(), from);
        return v;
    }

    std::shared_ptr<FakeCaptureState> capture = std::make_shared<FakeCaptureState>();
    std::shared_ptr<EncoderRecord> record = std::make_shared<EncoderRecord>();
    static inline std::vector<int> requestedBitrates;

    std::mutex packetMutex;
    std::condition_variable packetsChanged;
    std::vector<Packet> packets;

    std::mutex logMutex;
    std::condition_variable logChanged;
    std::vector<std::string> logLines;
};

TEST_F(AudioStreamerTest, EncodesWholeBlocksInOrderWithClockTimestamps) {
    // The clock counts seconds and the packets milliseconds, hence 12345.6 below; a fixed clock
    // makes the value predictable.
    auto streamer = makeStreamer([] { return 12.3456; });
    streamer->start({48000, 2, 96, false});
    ASSERT_TRUE(capture->options);
    EXPECT_EQ(capture->options->sampleRate, 48000);
    EXPECT_EQ(capture->options->channels, 2);
    EXPECT_FALSE(capture->options->muteLocal);
    EXPECT_EQ(requestedBitrates.back(), 96);

    // 2.5 blocks in uneven pieces: two packets, the half block waits for more.
    auto samples = ramp(1024 * 5 / 2);
    // 700 samples are less than a block, so the first block has to be joined from two pushes.
    capture->push(samples.data(), 700);
    capture->push(samples.data() + 700, samples.size() - 700);
    ASSERT_TRUE(waitForPackets(2));
    // Counting on from 2560, these 512 samples fill the third block to 3072 in all, so the encoder
    // must see one unbroken ramp.
    capture->push(ramp(512, static_cast<float>(samples.size())));
    ASSERT_TRUE(waitForPackets(3));

    std::lock_guard guard(packetMutex);
    ASSERT_EQ(packets.size(), 3u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // The first byte is the block number, which shows that the packets went out in order.
        EXPECT_EQ(packets[i].bytes, (std::vector<uint8_t>{static_cast<uint8_t>(i), 0, 0xAA}));
        EXPECT_DOUBLE_EQ(packets[i].timestampMs, 12345.6);
    }
    std::lock_guard recordGuard(record->mutex);
    EXPECT_EQ(record->samples, ramp(3 * 1024));
}

TEST_F(AudioStreamerTest, LogsStartAndFirstIoCall) {
    auto streamer = makeStreamer();
    // An empty config brings the defaults seen in the log line: 48000 Hz, two channels and 64
    // kbps.
    streamer->start({});
    EXPECT_TRUE(waitForLog("audio started: tap 48000Hz 2ch interleaved → AAC-ELD 64kbps (device running=true)"));
    capture->push(ramp(10));
    EXPECT_TRUE(waitForLog("audio ioproc #1: backlog=10 frames"));
}

TEST_F(AudioStreamerTest, BacklogKeepsTheNewestSecond) {
    auto release = holdFirstEncode();
    auto streamer = makeStreamer();
    streamer->start({});

    capture->push(ramp(1024));  // the first pass blocks inside its encode
    // The first block must have left the backlog before the burst arrives, or it would be among
    // the samples dropped.
    ASSERT_TRUE(record->waitFor([](EncoderRecord& r) { return r.inEncode; }));

    // Two seconds arrive while the encoder is busy: only the last 96000 samples survive.
    const std::size_t second = 48000 * 2;
    auto burst = ramp(2 * second, 1024);
    // Half a second fits; the second and a half that follows is over the limit by itself, so old
    // samples and the front of the new push both have to go.
    capture->push(burst.data(), second / 2);
    capture->push(burst.data() + second / 2, burst.size() - second / 2);
    release.set_value();

    // 96000 / 1024 gives 93 whole blocks, and the one already in the encoder makes 94.
    const std::size_t blocks = 1 + second / 1024;  // the leftover 768 samples wait for more
    ASSERT_TRUE(waitForPackets(blocks));
    std::lock_guard guard(record->mutex);
    ASSERT_EQ(record->samples.size(), blocks * 1024);
    // The burst starts at 1024 and loses its first 96000 samples, so the first survivor is 97024.
    EXPECT_EQ(record->samples[1024], 1024.0f + static_cast<float>(second));  // first of the newest second
    EXPECT_EQ(record->samples.back(), 1024.0f + static_cast<float>(second) + (blocks - 1) * 1024 - 1);
}

TEST_F(AudioStreamerTest, StartFailuresCarryDomainCodeAndText) {
    struct Case {
        AudioCaptureStage stage;
        int code;
        std::string prefix;
    };
    // Two stages share code 8, so only the text tells them apart.
    const std::vector<Case> cases = {
        {AudioCaptureStage::Connect, 4, "sound server connection failed: boom — check that PulseAudio"},
        {AudioCaptureStage::DefaultOutput, 8, "default output device query failed: boom"},
        {AudioCaptureStage::OutputMonitor, 8, "output device monitor query failed: boom"},
        {AudioCaptureStage::PrivateOutput, 5, "private output create failed: boom"},
        {AudioCaptureStage::StreamCreate, 2, "record stream create failed: boom"},
        {AudioCaptureStage::StreamStart, 3, "record stream start failed: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        capture->failWith = AudioCaptureError(c.stage, "boom");
        int stopsBefore = capture->stops;
        auto streamer = makeStreamer();
        try {
            streamer->start({});
            ADD_FAILURE() << "start succeeded";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.domain(), "Kestrune.AudioStreamer");
            EXPECT_EQ(e.code(), c.code);
            EXPECT_THAT(e.what(), StartsWith(c.prefix));
        }
        // The capture threw, yet stop still has to be called on it, since a failed start may have
        // set up some of its parts.
        EXPECT_GT(capture->stops, stopsBefore) << "a failed start leaves the capture running";
    }
}

TEST_F(AudioStreamerTest, EncoderProblemsAreCodeOneAndStartNoCapture) {
    struct Case {
        std::string name;
        AudioStreamer::EncoderFactory factory;
        AudioStreamer::Config config;
        std::string text;
    };
    // A lambda cannot capture a member by name, so the pointer is copied to a local first.
    auto record = this->record;
    // Three ways to get no usable encoder: the factory throws, it returns null, or the encoder
    // does not take the format.
    const std::vector<Case> cases = {
        {"throws", [](int) -> std::unique_ptr<AudioEncoding> { throw std::runtime_error("no tables"); }, {},
         "AAC-ELD encoder create failed: no tables"},
        {"null", [](int) { return std::unique_ptr<AudioEncoding>(); }, {}, "AAC-ELD encoder create failed: no encoder"},
        {"format", [record](int) { return std::make_unique<RecordingAudioEncoder>(record); }, {44100, 2, 64, false},
         "AAC-ELD encoder create failed: 44100 Hz 2 ch is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioStreamer streamer([state = capture] { return std::make_unique<FakeCapture>(state); }, c.factory);
        try {
            streamer.start(c.config);
            ADD_FAILURE() << "start succeeded";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.domain(), "Kestrune.AudioStreamer");
            EXPECT_EQ(e.code(), 1);
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
    // The encoder is made and checked before the capture is started, so none of the cases got that
    // far.
    EXPECT_EQ(capture->starts, 0);
}

TEST_F(AudioStreamerTest, StopDuringEncodeWaitsForThePassAndSendsNothingAfterIt) {
    auto release = holdFirstEncode();
    auto streamer = makeStreamer();
    streamer->start({});
    // Four blocks: the first is held inside the encoder and three wait in the backlog.
    capture->push(ramp(4 * 1024));
    ASSERT_TRUE(record->waitFor([](EncoderRecord& r) { return r.inEncode; }));

    // Runs on another thread because stop blocks until the encode is released, which this thread
    // does below.
    auto stopping = std::async(std::launch::async, [&] { streamer->stop(); });
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "stop returned while a pass was still running";
    release.set_value();
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(capture->stops, 1);
    std::lock_guard guard(record->mutex);
    EXPECT_TRUE(record->destroyed) << "the encoder is gone once stop returns";
    EXPECT_FALSE(record->destroyedDuringEncode);
    EXPECT_EQ(record->blocks, 1) << "the backlog was dropped by stop";
    std::lock_guard packetGuard(packetMutex);
    // Not even the block that was being encoded when stop was called may send its packet.
    EXPECT_TRUE(packets.empty()) << "a packet went out after stop";
}

TEST_F(AudioStreamerTest, StreamerDroppedFromItsOwnPacketCallback) {
    // The callback holds the holder, which owns the streamer, which owns the callback; the reset
    // inside the callback breaks that circle.
    auto holder = std::make_shared<std::unique_ptr<AudioStreamer>>(makeStreamer());
    std::promise<void> dropped;
    (*holder)->onPacket = [holder, &dropped](std::span<const uint8_t>, double) {
        // 2048 samples make two blocks, so a second call must find the holder empty and do
        // nothing.
        if (*holder) {
            // The destructor runs on the thread that delivers the packet, so it must not wait for
            // that thread to finish. The captures are still used afterwards and have to outlive
            // the streamer.
            holder->reset();  // the owner goes away inside the callback
            dropped.set_value();
        }
    };
    (*holder)->start({});
    capture->push(ramp(2048));
    auto done = dropped.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The encoder may go away a little later than the streamer, but not while it is still
    // encoding.
    EXPECT_TRUE(record->waitFor([](EncoderRecord& r) { return r.destroyed && !r.inEncode; }));
    holder->reset();
}

TEST_F(AudioStreamerTest, StopIsSafeAnytimeAndRestartWorks) {
    auto streamer = makeStreamer();
    // Nothing has been started yet, so this must return without touching a capture.
    streamer->stop();
    streamer->start({});
    streamer->stop();
    streamer->stop();
    EXPECT_EQ(capture->stops, 1);  // the started capture stopped once; the other stops touch nothing
    streamer->start({});
    // One full block is enough to show that the same streamer delivers packets again after its
    // stops.
    capture->push(ramp(1024));
    EXPECT_TRUE(waitForPackets(1));
}

TEST(AudioStreamerAsc, IsEld48kStereo512) {
    EXPECT_EQ(AudioStreamer::ascELD48kStereo(), (std::array<uint8_t, 4>{0xF8, 0xE6, 0x40, 0x00}));
}

}  // namespace
}  // namespace kestrune
