/*
 * Drives the screen capture stream and the one-shot screenshot against real X servers: windows are
 * filled with known colours, and the tests look for those colours in the pictures that come back.
 * The stream calls its handlers on a thread of its own, so SampleLog and PictureCopies gather
 * samples under a mutex and let the test thread wait on them. Handlers and any window to capture
 * are set before start, and the collector is declared before the stream so that it outlives it.
 * Further tests cover pace, changed rows, stopping, buffer limits and a lost server.
 */
#include "platform/linux/X11/X11CaptureStream.h"
#include "platform/linux/X11/X11ScreenImageCapture.h"
#include "platform/Runtime/HostClock.h"
#include "platform/Runtime/Reaper.h"
#include "tests/fixtures/env/X11Helpers.h"
#include "tests/fixtures/env/X11ServerTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::X11ExtraMonitor;
using testing::X11TestServer;
using testing::X11TestWindow;

// Gives a pixel as 0xRRGGBB from bytes stored blue, green, red: 00 00 ff reads as 0xff0000. The
// fourth byte is left out, so tests needn't care what it holds. x and y must lie inside the
// picture.
uint32_t pixelAt(const PixelBuffer& buffer, int x, int y) {
    const uint8_t* p = buffer.row(y) + x * 4;
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// Collects the samples of a stream; tests wait on it with generous time limits.
class SampleLog {
public:
    // Called on the capture thread. The queued copy keeps a reference to its picture, so the
    // buffer stays in use until a wait, clear or take removes the sample from here.
    void add(const ScreenSample& sample) {
        std::lock_guard lock(mutex_);
        samples_.push_back(sample);
        changed_.notify_all();
    }
    void stopped(std::string_view why) {
        std::lock_guard lock(mutex_);
        stoppedWith_ = std::string(why);
        changed_.notify_all();
    }
    // Waits for a sample (after those already seen by earlier waits) that satisfies `accept`.
    std::optional<ScreenSample> waitFor(const std::function<bool(const ScreenSample&)>& accept,
                                        std::chrono::milliseconds limit = 10s) {
        // Samples are taken from the front and dropped when they don't match, so later waits see
        // newer ones. `accept` runs with the mutex held and must not call back into this log. On
        // timeout the result is empty.
        std::unique_lock lock(mutex_);
        std::optional<ScreenSample> found;
        // The condition is checked before the first sleep, so samples that came in before the call
        // count too.
        changed_.wait_for(lock, limit, [&] {
            while (!samples_.empty()) {
                ScreenSample s = std::move(samples_.front());
                samples_.pop_front();
                if (accept(s)) {
                    found = std::move(s);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // The reason is kept, not used up: a stop reported before the call returns at once, and a
    // timeout gives an empty result.
    std::optional<std::string> waitStopped(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return stoppedWith_.has_value(); });
        return stoppedWith_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        samples_.clear();
    }
    std::deque<ScreenSample> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(samples_, {});
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ScreenSample> samples_;
    std::optional<std::string> stoppedWith_;
};

bool isComplete(const ScreenSample& s) { return s.status == ScreenSampleStatus::complete && s.pixels; }
bool isIdle(const ScreenSample& s) { return s.status == ScreenSampleStatus::idle; }

class X11CaptureTest : public testing::X11ServerTest {
protected:

    // Sets both handlers before start, since samples may arrive on the capture thread from then
    // on. They hold the log by reference, so the log must outlive the returned stream; the tests
    // declare it first.
    std::unique_ptr<X11CaptureStream> startStream(SampleLog& log, int64_t displayId, int fps,
                                                  bool sharedMemory = true) {
        auto stream = std::make_unique<X11CaptureStream>(server->displayName(), monotonicSeconds, sharedMemory);
        stream->onSample = [&log](const ScreenSample& s) { log.add(s); };
        stream->onStopped = [&log](std::string_view why) { log.stopped(why); };
        stream->start(ScreenCaptureSettings{displayId, fps});
        return stream;
    }

};

// Both ways of reading pictures: shared memory, and XGetImage where the server cannot share memory.
class X11CaptureReadTest : public X11CaptureTest, public ::testing::WithParamInterface<bool> {};

TEST_P(X11CaptureReadTest, PicturesShowWhatIsDrawnAndFollowChanges) {
    auto window = X11TestWindow::create(server->displayName(), 1500, 700, 200, 150);
    ASSERT_NE(window, nullptr);
    window->fill(0, 0, 200, 150, 0xff0000);

    SampleLog log;
    auto stream = startStream(log, 1, 30, GetParam());
    EXPECT_EQ(stream->usesSharedMemory(), GetParam());
    // The window spans columns 1500 to 1699 and rows 700 to 849, so (1550, 750) lies inside it and
    // 1499 is the column just left of it.
    auto red = log.waitFor([](const ScreenSample& s) { return isComplete(s) && pixelAt(*s.pixels, 1550, 750) == 0xff0000; });
    ASSERT_TRUE(red) << "no picture showed the red window";
    EXPECT_EQ(red->pixels->width(), 1920);
    EXPECT_EQ(red->pixels->height(), 1080);
    EXPECT_GE(red->pixels->stride(), 1920 * 4);
    EXPECT_NEAR(red->presentationTime, monotonicSeconds(), 5.0);
    EXPECT_EQ(pixelAt(*red->pixels, 1499, 750), 0x000000u) << "outside the window stays black";

    // A moving box: each position shows up in a later picture, the rest of the window stays red.
    for (int step = 0; step < 5; ++step) {
        // Each step has its own colour, 0x00ff00 up to 0x00ff80, so a late picture of an earlier
        // step can't pass for this one.
        const uint32_t colour = 0x00ff00u + static_cast<uint32_t>(step) * 0x20;
        window->fill(0, 0, 200, 150, 0xff0000);
        window->fill(step * 30, 20, 30, 30, colour);
        auto moved = log.waitFor([&](const ScreenSample& s) {
            return isComplete(s) && pixelAt(*s.pixels, 1500 + step * 30 + 15, 735) == colour;
        });
        ASSERT_TRUE(moved) << "step " << step;
        EXPECT_EQ(pixelAt(*moved->pixels, 1500 + 190, 700 + 140), 0xff0000u);
    }
    stream->stop();
}

// false reads through XGetImage, true through shared memory. The window test further down on the
// same fixture runs both ways too.
INSTANTIATE_TEST_SUITE_P(SharedMemoryOrNot, X11CaptureReadTest, ::testing::Bool());

// Copies of the first pictures of a stream with what each says about its changed rows; the buffers go
// back to the stream at once.
class PictureCopies {
public:
    struct Copy {
        std::vector<uint8_t> pixels;  // rows packed
        int width = 0, height = 0;
        ChangedRows rows;
    };
    explicit PictureCopies(std::size_t limit) : limit_(limit) {}
    void add(const ScreenSample& sample) {
        // Idle samples are left out, so neighbours in the list are pictures the stream gave one
        // after the other, as the row check needs.
        if (!isComplete(sample)) return;
        const PixelBuffer& b = *sample.pixels;
        Copy copy{{}, b.width(), b.height(), b.changedRows()};
        copy.pixels.reserve(static_cast<std::size_t>(b.width()) * 4 * b.height());
        // Copied row by row because the stride may be larger than the row itself. This happens
        // before the lock is taken, so a waiting test isn't held up by it.
        for (int y = 0; y < b.height(); ++y) copy.pixels.insert(copy.pixels.end(), b.row(y), b.row(y) + b.width() * 4);
        std::lock_guard lock(mutex_);
        if (copies_.size() < limit_) copies_.push_back(std::move(copy));
        changed_.notify_all();
    }
    bool waitCount(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return copies_.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return copies_.size();
    }
    std::vector<Copy> take() {
        std::lock_guard lock(mutex_);
        return copies_;
    }

private:
    std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Copy> copies_;
};

// While bands of a window change colour, each picture that follows on from the one before says which rows
// changed: every row that differs between the two lies inside them. Checked for a display and for a
// window read through XComposite (damage in the window's own coordinates).
class X11CaptureChangedRowsTest : public X11CaptureTest, public ::testing::WithParamInterface<bool> {};

// Neighbouring copies are compared byte by byte and the result is held against what the later
// picture says of its rows. That claim is tested just when the later picture names the earlier one
// as its base.
TEST_P(X11CaptureChangedRowsTest, ChangedRowsCoverEveryRowThatDiffers) {
    const bool wholeWindow = GetParam();
    auto window = X11TestWindow::create(server->displayName(), 300, 200, 240, 320);
    ASSERT_NE(window, nullptr);
    window->fill(0, 0, 240, 320, 0x202020);

    constexpr std::size_t pictures = 40;
    PictureCopies copies(pictures);
    X11CaptureStream stream(server->displayName(), monotonicSeconds, true);
    if (wholeWindow) stream.captureWindow(window->window());
    stream.onSample = [&copies](const ScreenSample& s) { copies.add(s); };
    stream.start(ScreenCaptureSettings{1, 60});
    ASSERT_TRUE(copies.waitCount(1));

    // Bands at different heights, drawn back to back while the stream reads pictures, so that damage
    // comes just before, during and just after a picture is read.
    for (int step = 0; copies.count() < pictures && step < 200000; ++step) {
        // The tops jump about: 0, 37, 74 up to 259, then 16. With heights of 10 to 16 the lowest
        // band ends by row 295, inside the window's 320. The colour factor runs from 1 to 50, so
        // no byte overflows into the next: 50 times 3 is 150.
        const int top = (step * 37) % 280;
        window->fill(10, top, 100, 10 + step % 7, 0x010203u * static_cast<uint32_t>(step % 50 + 1));
    }
    ASSERT_TRUE(copies.waitCount(pictures));
    stream.stop();
    const auto taken = copies.take();
    ASSERT_EQ(taken.size(), pictures);

    int partial = 0;
    for (std::size_t i = 1; i < taken.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "picture " << i);
        const auto& before = taken[i - 1];
        const auto& after = taken[i];
        // Zero is kept for `since` to mean no base, so a picture's own number must differ from it
        // as well as from the last one.
        EXPECT_NE(after.rows.picture, 0u);
        EXPECT_NE(after.rows.picture, before.rows.picture);
        // The rows are a difference from one named picture. If that isn't the previous copy, the
        // picture must name none, and there is nothing to compare.
        if (after.rows.since != before.rows.picture) {
            EXPECT_EQ(after.rows.since, 0u) << "a picture follows on from its previous one or from none";
            continue;
        }
        const std::size_t rowBytes = static_cast<std::size_t>(after.width) * 4;
        for (int y = 0; y < after.height; ++y) {
            const bool differs = std::memcmp(before.pixels.data() + y * rowBytes, after.pixels.data() + y * rowBytes,
                                             rowBytes) != 0;
            if (differs) {
                EXPECT_GE(y, after.rows.top);
                EXPECT_LT(y, after.rows.bottom);
            }
        }
        // Without this count a stream that marks all rows as changed each time would pass the loop
        // above.
        if (after.rows.bottom - after.rows.top < after.height) ++partial;
    }
    EXPECT_GT(partial, 0) << "no picture told of a part of the rows only";
}

INSTANTIATE_TEST_SUITE_P(DisplayOrWindow, X11CaptureChangedRowsTest, ::testing::Bool());

// At one sample a second, a capture that waited for its pace would come nearly a second after the
// drawing; the limit of half a second tells the two apart.
TEST_F(X11CaptureTest, DamageWakesTheCaptureWithoutWaitingForThePace) {
    auto window = X11TestWindow::create(server->displayName(), 100, 100, 100, 100);
    ASSERT_NE(window, nullptr);
    window->fill(0, 0, 100, 100, 0x0000ff);
    SampleLog log;
    auto stream = startStream(log, 1, 1);  // one sample a second
    ASSERT_TRUE(log.waitFor(isComplete));
    ASSERT_TRUE(log.waitFor(isIdle, 5s)) << "a still screen gives idle samples";
    // Right after an idle sample the next paced sample is a whole second away; damage must not wait for it.
    const double drawnAt = monotonicSeconds();
    window->fill(0, 0, 100, 100, 0xffff00);
    auto changed = log.waitFor([](const ScreenSample& s) {
        return isComplete(s) && pixelAt(*s.pixels, 150, 150) == 0xffff00;
    });
    ASSERT_TRUE(changed);
    EXPECT_LT(changed->presentationTime - drawnAt, 0.5);
    stream->stop();
}

TEST_F(X11CaptureTest, StillScreenGivesIdleSamplesAtThePace) {
    SampleLog log;
    auto stream = startStream(log, 1, 10);
    ASSERT_TRUE(log.waitFor(isComplete));
    // Drops what came in up to here so the count covers just the sleep: 1.5 seconds at 10 a second
    // makes about 15 samples, and the bounds of 8 and 17 leave room for a busy machine.
    log.clear();
    std::this_thread::sleep_for(1500ms);  // a window of time to count samples in, not a wait for an event
    const auto samples = log.take();
    int idle = 0, complete = 0;
    for (const auto& s : samples) (isIdle(s) ? idle : complete)++;
    EXPECT_EQ(complete, 0);
    EXPECT_GE(idle, 8);
    EXPECT_LE(idle, 17);
    for (const auto& s : samples) EXPECT_EQ(s.pixels, nullptr);
    stream->stop();
}

// Pictures start at the monitor's own origin: the window at (1000, 600) appears at (40, 60), so
// (60, 80) falls inside it and (30, 30) outside.
TEST_F(X11CaptureTest, SecondMonitorIsCapturedAsItsOwnRectangle) {
    auto extra = X11ExtraMonitor::add(server->displayName(), "KESTRUNE-CAP", 960, 540, 960, 540);
    auto window = X11TestWindow::create(server->displayName(), 1000, 600, 50, 50);
    ASSERT_NE(window, nullptr);
    window->fill(0, 0, 50, 50, 0x00ffff);
    SampleLog log;
    auto stream = startStream(log, 2, 30);
    auto picture = log.waitFor([](const ScreenSample& s) {
        return isComplete(s) && pixelAt(*s.pixels, 60, 80) == 0x00ffff;
    });
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixels->width(), 960);
    EXPECT_EQ(picture->pixels->height(), 540);
    EXPECT_EQ(pixelAt(*picture->pixels, 30, 30), 0x000000u);
    stream->stop();
}

// One window in place of a display, read either way: its own pixels (through XComposite) even where another
// window covers it, and its changes.
TEST_P(X11CaptureReadTest, WindowIsCapturedWithItsOwnPixelsWhereverItIsCovered) {
    // In the window's own coordinates the cover spans columns 50 to 149 and rows 20 to 119, so
    // (100, 70) is beneath it while (5, 5) is in the open.
    auto window = X11TestWindow::create(server->displayName(), 1500, 700, 200, 150);
    ASSERT_NE(window, nullptr);
    window->fill(0, 0, 200, 150, 0xff0000);
    auto cover = X11TestWindow::create(server->displayName(), 1550, 720, 100, 100);
    ASSERT_NE(cover, nullptr);
    cover->fill(0, 0, 100, 100, 0x0000ff);

    SampleLog log;
    X11CaptureStream stream(server->displayName(), monotonicSeconds, GetParam());
    stream.captureWindow(window->window());
    stream.onSample = [&log](const ScreenSample& s) { log.add(s); };
    stream.onStopped = [&log](std::string_view why) { log.stopped(why); };
    stream.start(ScreenCaptureSettings{1, 30});
    EXPECT_TRUE(stream.usesComposite());
    EXPECT_EQ(stream.usesSharedMemory(), GetParam());

    // What was covered before the capture began never existed; once the window draws it (as a window does when
    // it is exposed), it is there, under the cover.
    window->fill(0, 0, 200, 150, 0xff0000);
    auto red = log.waitFor([](const ScreenSample& s) {
        return isComplete(s) && pixelAt(*s.pixels, 5, 5) == 0xff0000 && pixelAt(*s.pixels, 100, 70) == 0xff0000;
    });
    ASSERT_TRUE(red) << "no picture showed the red window under its cover";
    EXPECT_EQ(red->pixels->width(), 200);
    EXPECT_EQ(red->pixels->height(), 150);

    window->fill(10, 10, 30, 30, 0x00ff00);
    auto green = log.waitFor([](const ScreenSample& s) { return isComplete(s) && pixelAt(*s.pixels, 25, 25) == 0x00ff00; });
    ASSERT_TRUE(green) << "a change of the window did not reach a picture";
    stream.stop();
}

// A server without XComposite: the window's rectangle of the root window, as it shows on screen.
class X11CaptureWithoutCompositeTest : public ::testing::Test {
protected:
    // One server serves the whole suite, so it lives in a static raw pointer that
    // TearDownTestSuite deletes. If the start fails the pointer stays null, and SetUp fails the
    // test with a message before its body can dereference it.
    static void SetUpTestSuite() {
        server = X11TestServer::start(1920, 1080, {"-extension", "Composite"}).release();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_NE(server, nullptr) << "these tests need Xvfb"; }
    inline static X11TestServer* server = nullptr;
};

TEST_F(X11CaptureWithoutCompositeTest, WindowIsCapturedAsItsRectangleOfTheScreen) {
    auto window = X11TestWindow::create(server->displayName(), 1800, 700, 200, 150);  // 80 pixels off the right
    ASSERT_NE(window, nullptr);
    window->fill(0, 0, 200, 150, 0xff0000);
    auto cover = X11TestWindow::create(server->displayName(), 1850, 720, 20, 20);
    ASSERT_NE(cover, nullptr);
    cover->fill(0, 0, 20, 20, 0x0000ff);

    SampleLog log;
    X11CaptureStream stream(server->displayName());
    stream.captureWindow(window->window());
    stream.onSample = [&log](const ScreenSample& s) { log.add(s); };
    stream.start(ScreenCaptureSettings{1, 30});
    EXPECT_FALSE(stream.usesComposite());
    auto picture = log.waitFor([](const ScreenSample& s) { return isComplete(s) && pixelAt(*s.pixels, 5, 5) == 0xff0000; });
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixels->width(), 120) << "cut to the screen";
    EXPECT_EQ(picture->pixels->height(), 150);
    // The cover sits at (50, 20) to (69, 39) of the picture. Read from the root window it shows up
    // here, where a capture through XComposite would give the red below it.
    EXPECT_EQ(pixelAt(*picture->pixels, 55, 25), 0x0000ffu) << "what covers the window is what shows";
    stream.stop();
}

// Choosing the window raises no error yet; the refusal comes as an exception from start, on the
// calling thread.
TEST_F(X11CaptureTest, UnknownWindowIsRefused) {
    X11CaptureStream stream(server->displayName());
    stream.captureWindow(0x3ffffe);
    EXPECT_THROW(stream.start(ScreenCaptureSettings{1, 30}), ScreenCaptureError);
}

TEST_F(X11CaptureTest, UnknownDisplayIsRefused) {
    X11CaptureStream stream(server->displayName());
    EXPECT_THROW(stream.start(ScreenCaptureSettings{9, 30}), ScreenCaptureError);
}

TEST_F(X11CaptureTest, NoSampleAfterStopReturns) {
    auto window = X11TestWindow::create(server->displayName(), 300, 300, 64, 64);
    ASSERT_NE(window, nullptr);
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    std::atomic<int> count{0};
    X11CaptureStream stream(server->displayName());
    stream.onSample = [&](const ScreenSample&) {
        if (stopped.load()) late++;
        count++;
        // Makes each call last a little, which raises the chance that stop comes while one is
        // under way.
        std::this_thread::sleep_for(2ms);
    };
    stream.start(ScreenCaptureSettings{1, 60});
    for (int i = 0; i < 20; ++i) window->fill(0, 0, 64, 64, i % 2 ? 0xffffff : 0x123456);
    while (count.load() < 5) std::this_thread::sleep_for(5ms);  // bounded by the test's timeout
    stream.stop();
    // Set after stop has returned, so a call that stop waited out isn't counted as late.
    stopped = true;
    window->fill(0, 0, 64, 64, 0x654321);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(late.load(), 0);
    stream.stop();  // idempotent
}

// The stop comes from the capture thread itself, which cannot wait for its own end. The log gets
// the sample after that, so once the wait succeeds stop has been called.
TEST_F(X11CaptureTest, StopFromInsideTheCallbackEndsTheStream) {
    SampleLog log;
    auto stream = std::make_unique<X11CaptureStream>(server->displayName());
    std::atomic<int> calls{0};
    stream->onSample = [&](const ScreenSample& s) {
        calls++;
        stream->stop();
        log.add(s);
    };
    stream->start(ScreenCaptureSettings{1, 30});
    ASSERT_TRUE(log.waitFor([](const ScreenSample&) { return true; }));
    Reaper::drain();  // the capture thread has ended
    EXPECT_EQ(calls.load(), 1);
    stream.reset();
}

TEST_F(X11CaptureTest, DestroyedFromInsideItsCallbackOrStoppedBeforeStartIsQuiet) {
    SampleLog log;
    std::atomic<int> calls{0};
    auto stream = std::make_unique<X11CaptureStream>(server->displayName());
    // The handler goes on using `log` and the sample after it has destroyed the stream, so the
    // stream must keep the running handler and its sample alive until the call returns.
    stream->onSample = [&](const ScreenSample& s) {
        calls++;
        stream.reset();  // the owner lets go of the stream from the capture thread
        log.add(s);
    };
    stream->start(ScreenCaptureSettings{1, 60});
    ASSERT_TRUE(log.waitFor([](const ScreenSample&) { return true; }));
    Reaper::drain();  // the capture thread has ended
    EXPECT_EQ(calls.load(), 1);

    X11CaptureStream early(server->displayName());
    early.onSample = [&](const ScreenSample&) { calls++; };
    early.stop();
    early.start(ScreenCaptureSettings{1, 60});  // a stop that came first wins
    std::this_thread::sleep_for(200ms);
    // Still the one call of the first stream; a sample from `early` would have made it two.
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(X11CaptureTest, HeldPicturesAreSkippedNotMultiplied) {
    auto window = X11TestWindow::create(server->displayName(), 400, 400, 64, 64);
    ASSERT_NE(window, nullptr);
    std::mutex mutex;
    // Holding these references keeps the buffers from going back to the pool. The vector is
    // declared before the stream, so it is still there for any last call.
    std::vector<PixelBufferRef> held;
    X11CaptureStream stream(server->displayName());
    stream.onSample = [&](const ScreenSample& s) {
        if (!s.pixels) return;
        std::lock_guard lock(mutex);
        held.push_back(s.pixels);
    };
    stream.start(ScreenCaptureSettings{1, 60});
    for (int i = 0; i < 40; ++i) {
        window->fill(0, 0, 64, 64, static_cast<uint32_t>(i * 0x010203));
        std::this_thread::sleep_for(20ms);
    }
    stream.stop();
    std::lock_guard lock(mutex);
    // Exactly the pool's size: more would mean new buffers were made while pictures were held,
    // fewer that some went unused. The number of drawings must stay above poolCapacity for this to
    // hold.
    EXPECT_EQ(held.size(), X11CaptureStream::poolCapacity);
}

TEST_F(X11CaptureTest, ScreenshotShowsTheDisplay) {
    auto window = X11TestWindow::create(server->displayName(), 800, 200, 40, 30);
    ASSERT_NE(window, nullptr);
    window->fill(0, 0, 40, 30, 0xabcdef);
    X11ScreenImageCapture capture(server->displayName());
    EXPECT_TRUE(capture.captureAccessible());
    auto picture = capture.capture(1);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width(), 1920);
    EXPECT_EQ(picture->height(), 1080);
    EXPECT_EQ(pixelAt(*picture, 810, 210), 0xabcdefu);
    EXPECT_EQ(pixelAt(*picture, 799, 210), 0x000000u);
    EXPECT_EQ(capture.capture(5), nullptr);

    // Added after `capture` was made, so capture(2) has to find a monitor that came later. Its
    // origin is (780, 190): (30, 20) in the picture is (810, 210) on the screen, inside the
    // window, and (5, 5) is outside.
    auto extra = X11ExtraMonitor::add(server->displayName(), "KESTRUNE-SHOT", 780, 190, 100, 50);
    auto part = capture.capture(2);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->width(), 100);
    EXPECT_EQ(part->height(), 50);
    EXPECT_EQ(pixelAt(*part, 30, 20), 0xabcdefu);
    EXPECT_EQ(pixelAt(*part, 5, 5), 0x000000u);
}

TEST(X11CaptureServerLoss, StreamReportsTheLostServerAndTheProcessLivesOn) {
    // Uses a server of its own because the test kills it. By default Xlib ends the process when a
    // connection breaks, so reaching the checks below is part of what is tested.
    auto server = X11TestServer::start(640, 480);
    ASSERT_NE(server, nullptr);
    SampleLog log;
    X11CaptureStream stream(server->displayName());
    stream.onSample = [&log](const ScreenSample& s) { log.add(s); };
    stream.onStopped = [&log](std::string_view why) { log.stopped(why); };
    stream.start(ScreenCaptureSettings{1, 30});
    // Makes sure the capture is running before the server goes, so the loss meets a live stream
    // and not its start.
    ASSERT_TRUE(log.waitFor(isComplete));
    server.reset();  // the X server goes away under the stream
    auto why = log.waitStopped();
    ASSERT_TRUE(why);
    EXPECT_EQ(*why, "connection to the X server lost");
    stream.stop();
}

}  // namespace
}  // namespace kestrune
