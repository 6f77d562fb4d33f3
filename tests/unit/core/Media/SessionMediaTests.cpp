// Session media over a real secure channel (loopback TLS, the test peer as the phone) with fake system
// audio and microphone output: the audio generation rule, the audioConfig reply and the microphone.
#include "core/Media/SessionMedia.h"

#include "core/Channel/SecureChannel.h"
#include "core/Media/Audio/AudioStreamer.h"
#include "core/Media/Audio/MicPlayer.h"
#include "core/Protocol/MessageCodec.h"
#include "platform/Crypto/Base64.h"
#include "tests/fixtures/fakes/FakeDesktopEnvironment.h"
#include "tests/fixtures/fakes/RecordingAudioEncoder.h"
#include "tests/fixtures/peer/ChannelHarness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// System audio whose start waits until the test opens the gate.
struct AudioGate {
    // Guards the counters and switches below. They are shared by all captures that the fixture's
    // factory makes, so the counts run across streamers.
    std::mutex mutex;
    std::condition_variable changed;
    // Counts calls that have entered start, including those still waiting at the gate.
    int starts = 0;
    // Counts only captures that were really running when stopped, so a failed start or a repeated
    // stop does not add to it.
    int stops = 0;
    bool open = true;
    // Looked at once the gate is open, so a start can also be held first and then made to fail.
    bool fail = false;

    void setOpen(bool value) {
        std::lock_guard lock(mutex);
        open = value;
        changed.notify_all();
    }
    bool waitStarts(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return starts >= n; });
    }
    bool waitStops(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return stops >= n; });
    }
};

class GatedCapture final : public SystemAudioCapture {
public:
    explicit GatedCapture(std::shared_ptr<AudioGate> gate) : gate_(std::move(gate)) {}
    void start(const AudioCaptureOptions&, SampleHandler) override {
        std::unique_lock lock(gate_->mutex);
        ++gate_->starts;
        // Announced before the wait, so waitStarts can return while this start is still held. The
        // wait releases the mutex, which lets setOpen in.
        gate_->changed.notify_all();
        gate_->changed.wait(lock, [&] { return gate_->open; });
        // Thrown before running_ is set, so a later stop of this capture is not counted.
        if (gate_->fail) throw AudioCaptureError(AudioCaptureStage::Connect, "no sound server");
        running_ = true;
    }
    void stop() override {
        std::lock_guard lock(gate_->mutex);
        if (running_) ++gate_->stops;
        running_ = false;
        gate_->changed.notify_all();
    }
    bool isRunning() const override { return running_; }

private:
    std::shared_ptr<AudioGate> gate_;
    bool running_ = false;
};

class SilentPlayback final : public PcmPlayback {
public:
    // The counter belongs to the fixture and is only borrowed here.
    explicit SilentPlayback(std::atomic<int>* opened) : opened_(opened) {}
    void open(int, int) override { ++*opened_; }
    void write(const int16_t*, std::size_t) override {}
    void interrupt() override {}
    void close() override {}

private:
    std::atomic<int>* opened_;
};

class SessionMediaFixture : public ::testing::Test {
protected:
    void SetUp() override {
        peer = harness.connectPeer();
        channel = harness.channel(0);
        ASSERT_TRUE(channel);
        // The channel must be ready before a test asks for audio or video, because the replies
        // travel over it to the peer.
        ASSERT_TRUE(harness.waitState(0, SecureChannel::ChannelState::Kind::ready, 5));
        auto desktop = std::make_shared<testing::FakeDesktopEnvironment>();
        desktop->pieces.displays = nullptr;
        desktop->pieces.systemAudioCaptureFactory = [this] { return std::make_unique<GatedCapture>(gate); };
        // The encoder's record is not kept, as these tests look at messages and captures and not
        // at encoded audio.
        desktop->pieces.audioEncoderFactory = [](int) {
            return std::make_unique<testing::RecordingAudioEncoder>(std::make_shared<testing::EncoderRecord>());
        };
        desktop->pieces.pcmPlaybackFactory = [this] { return std::make_unique<SilentPlayback>(&playbacks); };
        SessionMedia::Options options;
        // Tasks that the media object hands back to its owner run on the harness queue, the same
        // queue on which onOwner calls it. This keeps its state on one queue.
        options.runOnOwner = [this](SerialQueue::Task task) { harness.queue().post(std::move(task)); };
        options.log = [this](std::string_view line) {
            std::lock_guard lock(logMutex);
            logs.emplace_back(line);
            logChanged.notify_all();
        };
        media = SessionMedia::create(std::move(desktop), std::move(options));
    }
    void TearDown() override {
        // A test that failed early may have left a start waiting at the gate. It is let through
        // before the media object is released, and the release itself happens on the owner queue.
        gate->setOpen(true);
        harness.queue().sync([this] { media.reset(); });
    }

    // Returns only after the task has run, so lambdas may capture the test's locals by reference.
    void onOwner(const std::function<void()>& task) { harness.queue().sync(task); }
    bool waitLog(const std::string& text) {
        std::unique_lock lock(logMutex);
        return logChanged.wait_for(lock, 5s, [&] {
            // A part of the line is enough, so a test need not know the reason that follows "audio
            // start failed: ".
            return std::any_of(logs.begin(), logs.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
        });
    }

    ChannelHarness harness;
    std::unique_ptr<TestPeer> peer;
    std::shared_ptr<SecureChannel> channel;
    std::shared_ptr<AudioGate> gate = std::make_shared<AudioGate>();
    std::atomic<int> playbacks{0};
    std::shared_ptr<SessionMedia> media;
    std::mutex logMutex;
    std::condition_variable logChanged;
    std::vector<std::string> logs;
};

TEST_F(SessionMediaFixture, AudioStartIsAnsweredWithTheStreamDescription) {
    onOwner([&] { media->startAudio(true, 64, false, channel); });
    auto json = peer->nextJson(5);
    ASSERT_TRUE(json);
    // Compared as raw text, which fixes the key order and shows that muteLocal is left out when it
    // is false.
    EXPECT_EQ(*json,
              R"({"ascB64":"+OZAAA==","bitrateKbps":64,"channels":2,"codec":"aac-eld","frameMs":10,"on":true,)"
              R"("sampleRate":48000,"type":"audioConfig"})");
    EXPECT_EQ(base64::decode("+OZAAA=="), (std::vector<uint8_t>{0xF8, 0xE6, 0x40, 0x00}));
    onOwner([&] { EXPECT_TRUE(media->audioStreamer()); });

    // Asking again while audio is on replaces the streamer. The new reply carries the new bitrate
    // and the mute flag.
    onOwner([&] { media->startAudio(true, 96, true, channel); });
    auto muted = peer->next<msg::AudioConfig>(5);
    ASSERT_TRUE(muted);
    EXPECT_EQ(muted->muteLocal, true);
    EXPECT_EQ(muted->bitrateKbps, 96);
    EXPECT_TRUE(gate->waitStops(1)) << "the first streamer was stopped by the second request";

    onOwner([&] { media->startAudio(false, 64, false, channel); });
    EXPECT_TRUE(gate->waitStops(2));
    // A negative check can only wait for a while: 0.3 s without a message passes.
    EXPECT_FALSE(peer->nextJson(0.3)) << "audio off sends nothing";
    onOwner([&] { EXPECT_FALSE(media->audioStreamer()); });
}

TEST_F(SessionMediaFixture, OnlyTheLatestOfTwoQuickStartsIsAnswered) {
    gate->setOpen(false);
    onOwner([&] { media->startAudio(true, 64, false, channel); });
    // Makes sure that the first start is already inside the capture. If the second request came
    // earlier, the first might never start, and there would be nothing to stop.
    ASSERT_TRUE(gate->waitStarts(1));
    // This returns while the first start is still held, so a slow capture must not block the owner
    // queue.
    onOwner([&] { media->startAudio(true, 128, false, channel); });
    gate->setOpen(true);
    ASSERT_TRUE(waitLog("audio start superseded or session ended; stopped"));
    // The first reply to arrive must already be the one for 128, so the older start may not answer
    // even when it finishes first.
    auto reply = peer->next<msg::AudioConfig>(5);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bitrateKbps, 128);
    EXPECT_FALSE(peer->next<msg::AudioConfig>(0.3)) << "the superseded start is not answered";
    EXPECT_TRUE(gate->waitStops(1));
}

TEST_F(SessionMediaFixture, AStartThatCompletesAfterTheSessionClosedStopsItself) {
    gate->setOpen(false);
    onOwner([&] { media->startAudio(true, 64, false, channel); });
    ASSERT_TRUE(gate->waitStarts(1));
    // The three calls form one owner task, so the completion of the held start cannot be handled
    // between them.
    onOwner([&] {
        media->markClosed();
        media->stopVideo();
        media->stopAudio();
    });
    gate->setOpen(true);
    ASSERT_TRUE(waitLog("audio start superseded or session ended; stopped"));
    // The capture did start once the gate opened, after stopAudio had already run. The late
    // completion therefore has to stop it itself, or it would go on recording.
    EXPECT_TRUE(gate->waitStops(1));
    EXPECT_FALSE(peer->nextJson(0.3));
    onOwner([&] { EXPECT_FALSE(media->audioStreamer()); });
}

TEST_F(SessionMediaFixture, FailedAudioStartIsReported) {
    // Set without the lock, as no capture exists yet to read it.
    gate->fail = true;
    onOwner([&] { media->startAudio(true, 64, false, channel); });
    auto error = peer->next<msg::Error>(5);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "audioFailed");
    EXPECT_TRUE(waitLog("audio start failed: "));
}

TEST_F(SessionMediaFixture, MicrophoneFramesStartAPlayerThatAudioConfigDrops) {
    Frame mic;
    mic.kind = FrameKind::audioIn;
    // 640 bytes of silence, which is 320 samples of two bytes.
    mic.body.assign(640, 0);
    Frame video;
    video.kind = FrameKind::video;
    // Everything runs in one owner task, so each check sees the state directly after the call
    // before it.
    onOwner([&] {
        media->receive(video);
        EXPECT_FALSE(media->micPlaying()) << "only microphone frames reach the player";
        media->receive(mic);
        EXPECT_TRUE(media->micPlaying());
        // Even a request that turns audio off drops the microphone player.
        media->startAudio(false, 64, false, channel);
        EXPECT_FALSE(media->micPlaying());
        media->receive(mic);
        EXPECT_TRUE(media->micPlaying()) << "the next microphone frame makes a new player";
        media->requestKeyframe();  // no streamer: nothing happens
    });
}

TEST_F(SessionMediaFixture, VideoOffAndAKeyframeRequestWithoutVideoSendNothing) {
    onOwner([&] {
        ScreenStreamer::Config config{1, 640, 360, 30, 8000, true};
        // The size is valid, so it is the off switch alone that keeps the streamer, the statistics
        // and the cursor from starting.
        media->startVideo(config, false, channel);
        EXPECT_FALSE(media->streamer());
        EXPECT_FALSE(media->statsRunning());
        EXPECT_FALSE(media->cursorRunning());
        media->requestKeyframe();
    });
    EXPECT_FALSE(peer->nextJson(0.3));
}

TEST_F(SessionMediaFixture, UnservableVideoRequestGetsVideoFailed) {
    // Only the height is unusable. The request must end in an error message to the peer and leave
    // no streamer behind.
    onOwner([&] { media->startVideo(ScreenStreamer::Config{1, 640, 0, 30, 8000, true}, true, channel); });
    auto error = peer->next<msg::Error>(5);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "videoFailed");
    EXPECT_EQ(error->detail, "video size 640x0 is not a positive size");
    onOwner([&] { EXPECT_FALSE(media->streamer()); });
}

}  // namespace
}  // namespace kestrune
