/*
 * Checks the one-place buffer between a capture thread and its consumer. The tests push samples in
 * with offer, pull them out with take and tell them apart by presentation time. They look at which
 * sample survives, how many were superseded and whether offer asks for a take. The first two tests
 * use fixed sequences on one thread; the last runs both sides at once and checks totals that must
 * hold for any interleaving.
 */
#include "core/Media/Video/SampleSlot.h"

#include "platform/Video/PixelBufferPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

// A sample told apart by its presentation time; complete ones carry a picture.
ScreenSample sampleAt(ScreenSampleStatus status, double pts) {
    PixelBufferRef pixels;
    if (status == ScreenSampleStatus::complete) pixels = std::make_shared<HeapPixelBuffer>(2, 2);
    return ScreenSample{status, pixels, pts};
}

TEST(SampleSlot, KeepsTheNewestSampleButNeverTradesAPictureForAnIdleSample) {
    constexpr auto C = ScreenSampleStatus::complete;
    constexpr auto I = ScreenSampleStatus::idle;
    struct Case {
        std::vector<ScreenSampleStatus> offered;  // sample n has pts n
        double kept;
        int64_t superseded;
    };
    const Case cases[] = {
        {{C}, 0, 0},
        {{C, C, C}, 2, 2},
        {{C, I}, 0, 1},
        {{C, I, I}, 0, 2},
        {{I, C}, 1, 1},
        {{I, I}, 1, 1},
        {{C, I, C, I}, 2, 3},
    };
    for (const auto& c : cases) {
        SampleSlot slot;
        for (std::size_t n = 0; n < c.offered.size(); ++n) slot.offer(sampleAt(c.offered[n], static_cast<double>(n)));
        const auto taken = slot.take();
        ASSERT_TRUE(taken.sample);
        EXPECT_EQ(taken.sample->presentationTime, c.kept) << "case with " << c.offered.size() << " samples";
        EXPECT_EQ(taken.superseded, c.superseded);
        EXPECT_FALSE(slot.take().sample) << "a take empties the slot";
    }
}

TEST(SampleSlot, AsksForOneTakeUntilTheSlotIsEmptied) {
    SampleSlot slot;
    EXPECT_TRUE(slot.offer(sampleAt(ScreenSampleStatus::complete, 1)));
    EXPECT_FALSE(slot.offer(sampleAt(ScreenSampleStatus::complete, 2)));
    EXPECT_FALSE(slot.offer(sampleAt(ScreenSampleStatus::idle, 3)));
    const auto taken = slot.take();
    EXPECT_EQ(taken.superseded, 2);
    EXPECT_TRUE(slot.offer(sampleAt(ScreenSampleStatus::idle, 4))) << "the next sample asks again";
    EXPECT_EQ(slot.take().superseded, 0) << "the count starts over after a take";
}

TEST(SampleSlot, EverySampleFromTheCaptureThreadIsTakenOrCounted) {
    SampleSlot slot;
    constexpr int offered = 20000;
    std::atomic<int> takesAsked{0};
    std::atomic<bool> finished{false};
    std::thread capture([&] {
        for (int n = 0; n < offered; ++n)
            if (slot.offer(sampleAt(n % 3 ? ScreenSampleStatus::complete : ScreenSampleStatus::idle, n))) ++takesAsked;
        finished = true;
    });
    int64_t taken = 0;
    int64_t superseded = 0;
    auto takeOnce = [&] {
        const auto t = slot.take();
        if (t.sample) ++taken;
        superseded += t.superseded;
    };
    while (!finished.load()) takeOnce();  // ends with the capture thread's bounded loop
    capture.join();
    // Samples can arrive after the loop's last take but before it sees finished. This take, made
    // once the capture thread has ended, collects them; without it the sum could fall short.
    takeOnce();
    EXPECT_EQ(taken + superseded, offered);
    EXPECT_GE(takesAsked.load(), taken) << "every sample taken was announced by a request for a take";
}

}  // namespace
}  // namespace kestrune
