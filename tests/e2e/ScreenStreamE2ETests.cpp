// The phone asks the real server for video of a private X screen with moving content; the stream is
// decoded with ffprobe.
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/FfmpegReadWarnings.h"
#include "tests/fixtures/env/ScreenAnimator.h"
#include "tests/fixtures/env/StreamingHost.h"
#include "tests/fixtures/env/X11Helpers.h"
#include "tests/fixtures/peer/PeerVideo.h"
#include "tests/fixtures/peer/VideoProbe.h"

#include <chrono>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace kestrune {
namespace {

using testing::ScreenAnimator;

// The HEVC NAL unit types at the start of an access unit, in order.
std::vector<int> nalTypes(const std::vector<uint8_t>& unit) {
    // Only four-byte start codes (00 00 00 01) are found; a three-byte one is passed over. A unit
    // under five bytes gives an empty list.
    std::vector<int> types;
    // The bound is written as an addition because size() is unsigned: size() - 4 would wrap to a
    // huge number for a unit of three bytes or fewer.
    for (std::size_t i = 0; i + 4 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 0 && unit[i + 3] == 1) {
            // The first header byte holds one zero bit, the six type bits and the top bit of the
            // layer id. So 0x40 gives 32 (VPS), 0x42 gives 33 (SPS) and 0x26 gives 19 (an IDR
            // slice).
            types.push_back((unit[i + 4] >> 1) & 0x3f);
            // Together with the loop's own ++i this lands on the header byte, so the start code
            // just read is not scanned again.
            i += 3;
        }
    }
    return types;
}

// Gives each test its own X server, a host process that streams that screen, and a scratch
// directory for saved streams. The tests add the content on the screen and the phone.
class ScreenStreamE2E : public ::testing::Test {
protected:
    // The display comes first because the host is started with its name. A failed ASSERT here
    // keeps the test body from running, but TearDown still runs.
    void SetUp() override {
        xserver = testing::X11TestServer::start(1280, 720);
        ASSERT_TRUE(xserver) << "Xvfb is needed";
        host = testing::StreamingHost::start(xserver->displayName());
        ASSERT_TRUE(host);
        // The process id keeps test programs running side by side apart. Tests in one process
        // reuse the same path one after the other, which works because TearDown removes it.
        dir = std::filesystem::temp_directory_path() / ("kestrune-stream-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // The host is a client of the display, so it ends here while the X server is still up; the
        // server goes later, with the fixture's members.
        host.reset();
        std::filesystem::remove_all(dir);
    }

    std::unique_ptr<testing::X11TestServer> xserver;
    std::unique_ptr<testing::StreamingHost> host;
    std::filesystem::path dir;
};

TEST_F(ScreenStreamE2E, StreamDecodesWithKeyframesEveryTwoSecondsAndOnRequest) {
    auto animator = ScreenAnimator::start(xserver->displayName(), ScreenAnimator::Scene::movingBox, 30);
    ASSERT_TRUE(animator);
    auto peer = host->connectPhone();
    const auto file = (dir / "stream.hevc").string();
    // The receiver is set up before the request is sent, so it is in place for the first frame. It
    // sits in a unique_ptr so that the test can destroy it, and with that close the file, before
    // decoding.
    auto video = std::make_unique<PeerVideo>(*peer, PeerVideo::Options{false, file});
    PeerVideoRequest request{640, 360, 30, 2000};
    peer->send(request.message());

    ASSERT_TRUE(video->waitFrames(1, 10));
    // The clock starts at the first frame, so the time the host needs to start the encoder does
    // not eat into the measured stretch.
    const auto started = std::chrono::steady_clock::now();
    // Sixty frames at 30 a second are about two seconds of stream.
    ASSERT_TRUE(video->waitFrames(60, 10));
    // Frame stamps are compared with this reading further down. That works because host and test
    // share one machine and its monotonic clock, and the stamps count milliseconds.
    const double requestAtMs = monotonicSeconds() * 1000.0;
    peer->send(msg::VideoKeyframeReq{});
    // Sleeping until a point in time, not for a duration, makes the stretch 4.5 s from the first
    // frame however long the 60 frames took. With a keyframe every two seconds it covers those at
    // about 0, 2 and 4 s.
    std::this_thread::sleep_until(started + std::chrono::milliseconds(4500));  // a fixed stretch of streaming
    int stats = 0;
    bool statsHaveFrames = false;
    // Goes through the reports until 0.2 s pass without one. One report with frames, a rate of at
    // most 2000 kbps and a send time is enough; the others may lack them.
    while (auto s = peer->next<msg::VideoStats>(0.2)) {
        ++stats;
        // The rate in force: the requested one, or lower once the link adapted it.
        statsHaveFrames = statsHaveFrames || (s->report.frames > 0 && s->report.kbps && *s->report.kbps <= 2000 &&
                                              s->report.sentP50.has_value());
    }
    peer->send(msg::VideoConfig{false});
    peer->close();
    // Copied after the stop and the close, because the number of frames must match the number of
    // pictures in the file later.
    const auto frames = video->received();
    video.reset();  // closes the file

    ASSERT_GE(frames.size(), 60u);
    EXPECT_TRUE(frames.front().keyframe);
    // The first access unit begins with VPS, SPS and PPS, then an IDR slice.
    {
        std::FILE* f = std::fopen(file.c_str(), "rb");
        ASSERT_TRUE(f);
        // The buffer is as long as the first received frame, so the read takes exactly the first
        // access unit from the start of the file.
        std::vector<uint8_t> first(frames.front().bytes);
        ASSERT_EQ(std::fread(first.data(), 1, first.size(), f), first.size());
        std::fclose(f);
        auto types = nalTypes(first);
        // Must hold before begin() + 3 and types[3] are used below.
        ASSERT_GE(types.size(), 4u);
        EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 3), (std::vector<int>{32, 33, 34}));
        // HEVC has two IDR slice types: 19 may be followed by leading pictures, 20 has none.
        // Either one lets a decoder start here.
        EXPECT_TRUE(types[3] == 19 || types[3] == 20) << "IDR slice, got " << types[3];
    }
    // Keyframes: never more than about 2 s apart, and one soon after the request.
    std::vector<double> keyTimes;
    for (const auto& f : frames)
        if (f.keyframe) keyTimes.push_back(static_cast<double>(f.ts));
    // The schedule alone gives three in 4.5 s, and the requested one comes on top unless the two
    // fall together.
    ASSERT_GE(keyTimes.size(), 3u);
    // Leaves 300 ms of slack over the two-second interval. An extra keyframe on request only makes
    // a gap shorter, so it cannot break this check.
    for (std::size_t i = 1; i < keyTimes.size(); ++i) EXPECT_LE(keyTimes[i] - keyTimes[i - 1], 2300.0);
    // For a request at 10000 ms, a keyframe stamped from 9950 to 11000 ms counts.
    EXPECT_TRUE(std::any_of(keyTimes.begin(), keyTimes.end(),
                            [&](double t) { return t >= requestAtMs - 50 && t <= requestAtMs + 1000; }))
        << "a keyframe follows the request";
    EXPECT_GE(stats, 3);
    EXPECT_TRUE(statsHaveFrames);

    const auto probe = testing::VideoProbe::decode(file);
    ASSERT_TRUE(probe.ran);
    EXPECT_EQ(probe.errors, "");
    // The count is known to be at least 60, so once this holds, front() below has a picture to
    // return.
    ASSERT_EQ(probe.pictures.size(), frames.size()) << "every frame decodes";
    for (const auto& p : probe.pictures) {
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 360);
        // A B picture depends on a later one, so the decoder would have to hold pictures back; a
        // live stream must not contain any.
        EXPECT_NE(p.type, 'B');
    }
    EXPECT_TRUE(probe.pictures.front().keyframe);
}

TEST_F(ScreenStreamE2E, StillScreenSendsFewFramesButKeepsKeyframesOnSchedule) {
    auto animator = ScreenAnimator::start(xserver->displayName(), ScreenAnimator::Scene::still);
    ASSERT_TRUE(animator);
    auto peer = host->connectPhone();
    PeerVideo video(*peer, {});
    peer->send(PeerVideoRequest{640, 360, 30, 2000}.message());
    ASSERT_TRUE(video.waitFrames(1, 10));
    // A separate wait from the one above: the start may take up to 10 s, and only then do the 6 s
    // for the next two keyframes begin.
    ASSERT_TRUE(video.waitFrames(3, 6)) << "keyframes at 0, 2 and 4 s";
    const auto frames = video.received();
    // At the full 30 frames a second, four seconds would bring about 120 frames.
    EXPECT_LE(frames.size(), 6u) << "an unchanged screen is not re-encoded";
    // With nothing changing on the screen, frames come from the keyframe schedule alone, so each
    // one has to be a keyframe.
    for (const auto& f : frames) EXPECT_TRUE(f.keyframe);
    // From the first to the third keyframe are two intervals of 2000 ms, with 400 ms of tolerance.
    // The index is valid because three frames were waited for.
    EXPECT_NEAR(static_cast<double>(frames[2].ts - frames[0].ts), 4000.0, 400.0);
}

TEST_F(ScreenStreamE2E, RequestBeyondTheLimitsStreamsAtTheClampedSettings) {
    // Larger than the 1280x720 display, faster than capture and above the encoder's rate: streamed anyway,
    // at 3840x2160 (the display scaled up), 60 fps and 100000 kbps.
    auto animator = ScreenAnimator::start(xserver->displayName(), ScreenAnimator::Scene::still);
    ASSERT_TRUE(animator);
    auto peer = host->connectPhone();
    const auto file = (dir / "clamped.hevc").string();
    auto video = std::make_unique<PeerVideo>(*peer, PeerVideo::Options{false, file});
    // Rate and bitrate are each twice what is granted: 120 becomes 60 fps and 200000 becomes
    // 100000 kbps. The size passes unchanged.
    peer->send(msg::VideoConfig{true, 1, 3840, 2160, 120, 200000});
    ASSERT_TRUE(host->waitLine("video started: 3840x2160@60", 15));
    ASSERT_TRUE(video->waitFrames(2, 15)) << "the first picture and the next keyframe";
    // A report names the rate only when its window holds a sent frame; on a still screen that is a keyframe
    // every two seconds, later on a busy machine.
    std::optional<int64_t> kbps;
    // The loop needs its own deadline because a report without a rate leaves kbps empty and the
    // wait goes on. The last next() may run up to 2 s past it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!kbps && std::chrono::steady_clock::now() < deadline) {
        if (auto stats = peer->next<msg::VideoStats>(2)) kbps = stats->report.kbps;
    }
    EXPECT_EQ(kbps, 100000);
    EXPECT_FALSE(host->waitLine("video start failed", 0));
    peer->send(msg::VideoConfig{false});
    const auto frames = video->received();
    video.reset();  // closes the file

    const auto probe = testing::VideoProbe::decode(file);
    ASSERT_TRUE(probe.ran);
    EXPECT_EQ(probe.errors, "");
    ASSERT_EQ(probe.pictures.size(), frames.size()) << "every frame decodes";
    for (const auto& p : probe.pictures) {
        EXPECT_EQ(p.width, 3840);
        EXPECT_EQ(p.height, 2160);
    }
}

TEST_F(ScreenStreamE2E, CursorShapeChangeOnAStillScreenIsSentAtOnce) {
    // Nothing moves: neither the picture nor the pointer. Each new root cursor alone brings a message.
    auto animator = ScreenAnimator::start(xserver->displayName(), ScreenAnimator::Scene::still);
    ASSERT_TRUE(animator);
    // Placed before the phone connects, so the first cursor message already carries this position
    // and later messages can only come from a new shape.
    ASSERT_TRUE(testing::movePointer(xserver->displayName(), 200, 100));
    auto peer = host->connectPhone();
    PeerVideo video(*peer, {});
    peer->send(PeerVideoRequest{640, 360, 30, 2000}.message());
    ASSERT_TRUE(video.waitFrames(1, 10));
    auto first = peer->next<msg::Cursor>(5);
    ASSERT_TRUE(first);
    // The position is in video pixels: 200 * 640 / 1280 = 100 and 100 * 360 / 720 = 50.
    EXPECT_EQ(first->x, 100);
    EXPECT_EQ(first->y, 50);

    int64_t seq = first->seq;
    // Each pair is an X cursor name and the shape the phone must be told. No two neighbours share
    // a shape, so each step is a real change.
    for (auto [name, shape] : {std::pair{"xterm", "ibeam"}, {"hand2", "pointingHand"}, {"crosshair", "crosshair"},
                               {"sb_h_double_arrow", "resize"}, {"left_ptr", "arrow"}}) {
        SCOPED_TRACE(name);
        // The display is set through env for this one program, which leaves the environment of the
        // test process alone.
        const auto set = testing::runProgram(
            {"env", "DISPLAY=" + xserver->displayName(), "xsetroot", "-cursor_name", name}, std::chrono::seconds(10));
        ASSERT_EQ(set.status, 0);
        auto cursor = peer->next<msg::Cursor>(3);
        ASSERT_TRUE(cursor) << "no cursor message after the shape changed";
        EXPECT_EQ(cursor->shape, shape);
        EXPECT_EQ(cursor->x, 100);
        EXPECT_EQ(cursor->y, 50);
        // Compared with the message just before, so a repeated number fails as well as a smaller
        // one.
        EXPECT_GT(cursor->seq, seq);
        seq = cursor->seq;
    }
}

TEST_F(ScreenStreamE2E, CursorStopStartReplaceAndInvalidRequests) {
    auto animator = ScreenAnimator::start(xserver->displayName(), ScreenAnimator::Scene::movingBox, 30);
    ASSERT_TRUE(animator);
    auto peer = host->connectPhone();
    const auto second = (dir / "second.hevc").string();
    auto video = std::make_unique<PeerVideo>(*peer, PeerVideo::Options{});
    peer->send(PeerVideoRequest{640, 360, 30, 2000}.message());
    ASSERT_TRUE(video->waitFrames(5, 10));

    // The pointer moves: cursor messages in video pixels (the screen is 1280x720, the video half of it).
    ASSERT_TRUE(testing::movePointer(xserver->displayName(), 200, 100));
    std::optional<msg::Cursor> cursor;
    // Messages with earlier positions may come first, so up to 20 are read until the scaled
    // position appears. A second without a message empties cursor again, so the ASSERT below fails
    // if the last try brought nothing.
    for (int i = 0; i < 20 && !(cursor && cursor->x == 100 && cursor->y == 50); ++i) cursor = peer->next<msg::Cursor>(1);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->x, 100);
    EXPECT_EQ(cursor->y, 50);
    EXPECT_TRUE(cursor->visible);
    const int64_t firstSeq = cursor->seq;
    ASSERT_TRUE(testing::movePointer(xserver->displayName(), 640, 360));
    auto moved = peer->next<msg::Cursor>(3);
    ASSERT_TRUE(moved);
    EXPECT_GT(moved->seq, firstSeq);

    // Stop: the frames stop.
    peer->send(msg::VideoConfig{false});
    ASSERT_TRUE(host->waitLine("video frame #1:", 1));
    // Frames already on their way get 300 ms to arrive before the count is taken. In the 700 ms
    // after that, a stream still running at 30 fps would add about 21.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stoppedAt = video->received().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(video->received().size(), stoppedAt) << "no frame after the stop";

    // Start again at another size, then replace it: the stream after the replacement is clean.
    video.reset();
    video = std::make_unique<PeerVideo>(*peer, PeerVideo::Options{false, (dir / "first.hevc").string()});
    peer->send(PeerVideoRequest{320, 180, 30, 1000}.message());
    ASSERT_TRUE(video->waitFrames(10, 10));
    // Reset first, because assigning directly would build the new receiver while the old one is
    // still attached to the same peer.
    video.reset();
    video = std::make_unique<PeerVideo>(*peer, PeerVideo::Options{false, second});
    // No stop is sent before this: the request has to end the 320x180 stream by itself. The
    // keyframe at the front and the single picture size checked at the end show that nothing of
    // the old stream got in.
    peer->send(PeerVideoRequest{480, 270, 30, 1000}.message());
    ASSERT_TRUE(video->waitFrames(30, 10));
    EXPECT_TRUE(video->received().front().keyframe);
    // The cursor numbers go on across restarts.
    ASSERT_TRUE(testing::movePointer(xserver->displayName(), 10, 10));
    auto later = peer->next<msg::Cursor>(3);
    ASSERT_TRUE(later);
    // Compared with a message from two streams ago, so a counter that began anew with each stream
    // would be noticed.
    EXPECT_GT(later->seq, moved->seq);

    // Requests that cannot stream: "videoFailed" with a reason, and nothing streams.
    const std::pair<msg::VideoConfig, std::string> invalid[] = {
        {msg::VideoConfig{true, 1, 0, 360}, "video size 0x360 is not a positive size"},
        {msg::VideoConfig{true, 1, 640, -360}, "video size 640x-360 is not a positive size"},
    };
    // One zero and one negative dimension. The "0x360" in the expected reason is width 0 by height
    // 360, not a hex number.
    for (const auto& [config, reason] : invalid) {
        peer->send(config);
        auto error = peer->next<msg::Error>(3);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, "videoFailed");
        EXPECT_EQ(error->detail, reason);
    }
    const auto afterInvalid = video->received().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // One frame may still be in flight; a stream that went on at 30 fps would bring about 15 in
    // this half second.
    EXPECT_LE(video->received().size(), afterInvalid + 1) << "an invalid request stops the old stream";
    video.reset();

    const auto probe = testing::VideoProbe::decode(second);
    ASSERT_TRUE(probe.ran);
    EXPECT_EQ(probe.errors, "");
    ASSERT_GE(probe.pictures.size(), 30u);
    for (const auto& p : probe.pictures) {
        EXPECT_EQ(p.width, 480);
        EXPECT_EQ(p.height, 270);
    }
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST_F(ScreenStreamE2E, PeerProgramAsksForVideoAcknowledgesAndSummarises) {
    auto animator = ScreenAnimator::start(xserver->displayName(), ScreenAnimator::Scene::movingBox, 30);
    ASSERT_TRUE(animator);
    std::string keyHex;
    // Two digits for each byte, with a leading zero where needed: 10 becomes "0a". Without the
    // padding the digits could not be split back into bytes. The third char holds the terminating
    // zero.
    for (uint8_t b : host->key()) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        keyHex += two;
    }
    const auto file = (dir / "peer.hevc").string();
    testing::ChildProcess peer({std::string(KESTRUNE_BIN_DIR) + "/kestrune-peer", "--connect",
                                "127.0.0.1:" + std::to_string(host->port()), "--key", keyHex, "--video",
                                "640x360@30", "--bitrate", "1500", "--ack", "--save-video", file, "--seconds", "3"});
    std::optional<std::string> summary;
    // Reads until the output ends or 10 s pass without a line, and keeps the last line that starts
    // with "video: ". The program streams for 3 s, so the summary comes well within that.
    while (auto line = peer.readLine(std::chrono::seconds(10))) {
        if (line->rfind("video: ", 0) == 0) summary = line;
    }
    ASSERT_TRUE(summary);
    int frames = 0, keyframes = 0;
    unsigned long long bytes = 0;
    double p50 = -1, p95 = -1;
    // sscanf returns how many fields it filled, so 5 means that the whole line has the expected
    // form.
    ASSERT_EQ(std::sscanf(summary->c_str(), "video: frames=%d keyframes=%d bytes=%llu latency_ms p50=%lf p95=%lf",
                          &frames, &keyframes, &bytes, &p50, &p95),
              5)
        << *summary;
    // Three seconds at 30 fps are about 90 frames, so this leaves room for the connection and a
    // slow start.
    EXPECT_GT(frames, 30);
    EXPECT_GE(keyframes, 1);
    EXPECT_GT(bytes, 0u);
    EXPECT_GE(p50, 0);
    EXPECT_LT(p50, 200);
    EXPECT_GE(p95, p50);
    const auto probe = testing::VideoProbe::decode(file);
    EXPECT_EQ(probe.errors, "");
    // The program's own count has to agree with what the decoder finds in the file it saved.
    EXPECT_EQ(static_cast<int>(probe.pictures.size()), frames);
    EXPECT_EQ(testing::ffmpegReadWarnings(file), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrune
