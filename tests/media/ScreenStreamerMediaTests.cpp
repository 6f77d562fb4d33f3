// The screen streamer on a private X screen with moving content, encoding with libx265; the output is
// decoded with ffprobe.
#include "core/Media/Video/ScreenStreamer.h"

#include "core/Channel/VideoLinkFeedback.h"
#include "platform/linux/X11/X11CaptureStream.h"
#include "platform/linux/X11/X11DisplayListing.h"
#include "platform/linux/X11/X11ScreenImageCapture.h"
#include "platform/Video/X265HevcEncoder.h"
#include "tests/fixtures/env/ScreenAnimator.h"
#include "tests/fixtures/env/X11Helpers.h"
#include "tests/fixtures/peer/VideoProbe.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// A capture stream that starts and then never delivers a sample.
class SilentStream final : public ScreenCaptureStream {
public:
    void start(const ScreenCaptureSettings&) override {}
    void stop() override {}
};

class PressureLink final : public VideoLinkFeedback {
public:
    bool isBusy() override { return false; }
    bool pacesEveryCapture() override { return false; }
    bool takePressureSample() override { return pressure.load(); }
    bool takeKeyframeRequest() override { return false; }
    std::atomic<bool> pressure{false};
};

struct Recorded {
    double atSeconds;  // host clock at arrival
    std::size_t bytes;
    bool keyframe;
};

class StreamerMedia : public ::testing::Test {
protected:
    void SetUp() override {
        xserver = testing::X11TestServer::start(1280, 720);
        ASSERT_TRUE(xserver);
        animator = testing::ScreenAnimator::start(xserver->displayName(),
                                                  testing::ScreenAnimator::Scene::scrollingTexture, 30);
        ASSERT_TRUE(animator);
        file = (std::filesystem::temp_directory_path() / ("kestrune-media-" + std::to_string(::getpid()) + ".hevc"))
                   .string();
        out = std::fopen(file.c_str(), "wb");
        ScreenStreamer::setLog([this](std::string_view line) {
            std::lock_guard lock(mutex);
            logs.emplace_back(line);
            changed.notify_all();
        });
    }
    void TearDown() override {
        if (streamer) {
            streamer->stop();
            streamer->queue().sync([] {});
        }
        streamer.reset();
        ScreenStreamer::setLog(nullptr);
        if (out) std::fclose(out);
        std::filesystem::remove(file);
    }

    std::shared_ptr<ScreenStreamer> make(bool silentStream) {
        const std::string name = xserver->displayName();
        ScreenStreamer::Parts parts;
        parts.displays = std::make_shared<X11DisplayListing>(name);
        parts.images = std::make_shared<X11ScreenImageCapture>(name);
        parts.makeEncoder = X265HevcEncoder::factory();
        parts.makeCaptureStream = [name, silentStream]() -> std::unique_ptr<ScreenCaptureStream> {
            if (silentStream) return std::make_unique<SilentStream>();
            return std::make_unique<X11CaptureStream>(name);
        };
        auto s = ScreenStreamer::create(std::move(parts));
        s->onFrame = [this](std::span<const uint8_t> bytes, bool key, double) {
            std::lock_guard lock(mutex);
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            frames.push_back({monotonicSeconds(), bytes.size(), key});
            changed.notify_all();
        };
        return s;
    }

    void startStreamer(const ScreenStreamer::Config& config) {
        std::promise<std::exception_ptr> done;
        streamer->start(config, [&](std::exception_ptr e) { done.set_value(e); });
        auto future = done.get_future();
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        ASSERT_EQ(future.get(), nullptr);
    }

    bool waitFrames(std::size_t n, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return frames.size() >= n; });
    }
    bool logged(const std::string& text) {
        std::lock_guard lock(mutex);
        return std::any_of(logs.begin(), logs.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
    }
    bool waitLogged(const std::string& text, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            return std::any_of(logs.begin(), logs.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
        });
    }
    std::size_t frameCount() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    // The mean size of the delta frames among frames [from, to).
    double meanDeltaFrameBytes(std::size_t from, std::size_t to) {
        std::lock_guard lock(mutex);
        double bytes = 0;
        int count = 0;
        for (std::size_t i = from; i < to && i < frames.size(); ++i) {
            if (frames[i].keyframe) continue;
            bytes += static_cast<double>(frames[i].bytes);
            ++count;
        }
        return count > 0 ? bytes / count : 0;
    }
    testing::VideoProbe closeAndDecode() {
        streamer->stop();
        streamer->queue().sync([] {});
        {
            std::lock_guard lock(mutex);
            std::fclose(out);
            out = nullptr;
        }
        return testing::VideoProbe::decode(file);
    }

    std::unique_ptr<testing::X11TestServer> xserver;
    std::unique_ptr<testing::ScreenAnimator> animator;
    std::shared_ptr<ScreenStreamer> streamer;
    std::string file;
    std::FILE* out = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Recorded> frames;
    std::vector<std::string> logs;
};

TEST_F(StreamerMedia, SilentCaptureStreamGivesWayToScreenshotPollingAfterOneAndAHalfSeconds) {
    streamer = make(true);
    const double startedAt = monotonicSeconds();
    startStreamer({1, 640, 360, 15, 2000, true});
    ASSERT_TRUE(waitFrames(1, 5s));
    double firstAt;
    {
        std::lock_guard lock(mutex);
        firstAt = frames.front().atSeconds;
        EXPECT_TRUE(frames.front().keyframe);
    }
    EXPECT_GE(firstAt - startedAt, 1.4);
    EXPECT_TRUE(logged("0 capture frames in 1.5s — display stream dead; switching to screenshot-poll fallback"));
    EXPECT_TRUE(logged("poll frame #1: 1280x720 → 640x360"));
    ASSERT_TRUE(waitFrames(20, 10s)) << "the scrolling screen keeps the poll at the target rate";
    const auto probe = closeAndDecode();
    ASSERT_TRUE(probe.ran);
    EXPECT_EQ(probe.errors, "");
    std::lock_guard lock(mutex);
    ASSERT_EQ(probe.pictures.size(), frames.size());
    for (const auto& p : probe.pictures) {
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 360);
    }
}

TEST_F(StreamerMedia, LinkPressureLowersTheMeasuredRate) {
    // Decided on frames and log lines, not on wall time: the encoder's rate is per frame at the configured
    // frame rate, so the bytes of a delta frame measure it however fast the machine encodes.
    streamer = make(false);
    auto link = std::make_shared<PressureLink>();
    streamer->attach(link, nullptr);
    // The encoder keeps a constant quality under its rate ceiling: the scrolling texture at full size
    // needs more than the floor, so lowering the ceiling shows in the bytes.
    startStreamer({1, 1280, 720, 30, 4000, true});
    ASSERT_TRUE(waitFrames(90, 60s));
    const double before = meanDeltaFrameBytes(30, 90);  // a stretch at the base rate
    link->pressure = true;
    // Cuts come at least 1 s apart, each reopening the encoder with a keyframe, down to the floor (800 kbps);
    // the measured stretch comes after the last of them, once the rate control has settled.
    ASSERT_TRUE(waitLogged("adaptive bitrate → 800 kbps", 60s));
    const std::size_t cut = frameCount();
    ASSERT_TRUE(waitFrames(cut + 70, 60s));
    const double after = meanDeltaFrameBytes(cut + 10, cut + 70);
    EXPECT_TRUE(logged("adaptive bitrate → 2800 kbps"));
    EXPECT_FALSE(logged("set failed"));
    EXPECT_GT(before * 8 * 30, 1000e3) << "streaming at a good share of the base rate";
    EXPECT_LT(after, before * 0.5) << "bytes per delta frame before " << before << " after " << after;
    const auto probe = closeAndDecode();
    EXPECT_EQ(probe.errors, "");
    std::lock_guard lock(mutex);
    EXPECT_EQ(probe.pictures.size(), frames.size()) << "every frame decodes across the encoder reopenings";
}

}  // namespace
}  // namespace kestrune
