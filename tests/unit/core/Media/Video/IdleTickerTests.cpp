/*
 * Checks the ticker that offers the last picture again while the screen stands still. A picture is
 * remembered with its own time and its arrival time, each tick may return an offer, and settling
 * tells the ticker what became of that offer, which decides whether the next tick offers again at
 * once or waits a quarter of a second. Times are passed in, and the tests call the ticks
 * themselves instead of waiting for a timer.
 */
#include "core/Media/Video/IdleTicker.h"

#include "platform/Video/PixelBufferPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <utility>

namespace kestrune {
namespace {

using Decision = EncodeScheduler::Decision;

// Stands in for a running timer and only records that it was cancelled.
struct FlagTimer final : Cancellable {
    void cancel() override { cancelled = true; }
    std::atomic<bool> cancelled{false};
};

TEST(IdleTicker, ReoffersAStillPictureEveryQuarterSecondWithItsTimeMovedOn) {
    IdleTicker ticker;
    EXPECT_FALSE(ticker.tick(100.0)) << "nothing to offer before the first picture";
    auto picture = std::make_shared<HeapPixelBuffer>(4, 4);
    ticker.remember(picture, 99.9, 100.0);  // stamped 0.1 s before it arrived
    ticker.settle(Decision::encode(true));

    const auto offer = ticker.tick(100.5);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->pixel, picture);
    // 99.9 + (100.5 - 100.0) = 100.4, so the time stamps keep growing while the same picture is
    // repeated.
    EXPECT_NEAR(offer->pts, 100.4, 1e-9) << "the picture's time plus the time since it arrived";
    EXPECT_FALSE(offer->changed);
    // Counted from the last offer, not from the last tick.
    const std::pair<double, bool> ticks[] = {{100.55, false}, {100.7, false}, {100.76, true},
                                             {100.9, false}, {101.0, false}, {101.02, true}};
    // The offer at 100.5 allows the next one from 100.75, so 100.76 succeeds. That moves the limit
    // to 101.01, which is why 101.0 is refused and 101.02 accepted.
    for (const auto& [now, offered] : ticks) EXPECT_EQ(ticker.tick(now).has_value(), offered) << now;
}

TEST(IdleTicker, APictureSkippedForABusyLinkIsOfferedAtEveryTickUntilEncoded) {
    IdleTicker ticker;
    ticker.remember(std::make_shared<HeapPixelBuffer>(4, 4), 10.0, 10.0);
    // The change never got out, so it stays pending: the ticks 0.05 s apart return it, still
    // marked as changed.
    ticker.settle(Decision::skipBusy());
    for (double now : {10.05, 10.1}) {
        const auto offer = ticker.tick(now);
        ASSERT_TRUE(offer) << now;
        EXPECT_TRUE(offer->changed);
        ticker.settle(Decision::skipBusy());
    }
    ASSERT_TRUE(ticker.tick(10.15));
    ticker.settle(Decision::encode(false));
    EXPECT_FALSE(ticker.tick(10.2)) << "sent: back to the idle pace";
    // 0.30 s after the offer at 10.15, and the change has been sent by now, so this is a plain
    // repeat.
    const auto later = ticker.tick(10.45);
    ASSERT_TRUE(later);
    EXPECT_FALSE(later->changed);
}

// While the encoder holds a change, the still picture is offered at every tick, unchanged, until the
// encoder says it holds none; then the quarter-second pace returns.
TEST(IdleTicker, APromptSettleOffersTheUnchangedPictureAtTheNextTick) {
    IdleTicker ticker;
    auto picture = std::make_shared<HeapPixelBuffer>(4, 4);
    ticker.remember(picture, 100.0, 100.0);
    ticker.settle(Decision::encode(false), true);
    const auto offer = ticker.tick(100.05);
    ASSERT_TRUE(offer);
    EXPECT_FALSE(offer->changed);
    ticker.settle(Decision::encode(false), false);
    // Only 0.05 s after the last offer, too soon once nothing is held any more.
    EXPECT_FALSE(ticker.tick(100.1));
    EXPECT_TRUE(ticker.tick(100.3));
}

TEST(IdleTicker, StopCancelsTheTimerAndForgetsThePicture) {
    IdleTicker ticker;
    auto first = std::make_shared<FlagTimer>();
    auto second = std::make_shared<FlagTimer>();
    ticker.run(first);
    ticker.remember(std::make_shared<HeapPixelBuffer>(4, 4), 1.0, 1.0);
    ticker.run(second);
    EXPECT_TRUE(first->cancelled) << "a new timer replaces the running one";
    EXPECT_FALSE(ticker.tick(5.0)) << "and starts without a picture";
    ticker.remember(std::make_shared<HeapPixelBuffer>(4, 4), 6.0, 6.0);
    // A skipped change would be offered at every tick, so the empty tick after the stop shows that
    // the pending state is gone along with the picture.
    ticker.settle(Decision::skipBusy());
    ticker.stop();
    EXPECT_TRUE(second->cancelled);
    EXPECT_FALSE(ticker.running());
    EXPECT_FALSE(ticker.tick(7.0)) << "no picture and nothing pending after a stop";
}

}  // namespace
}  // namespace kestrune
