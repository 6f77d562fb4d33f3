/*
 * Runs a pixel buffer pool on factories that count, allocate or fail. Buffers must return to the
 * pool once their last holder lets go, the capacity must bound how many exist, and a held buffer
 * must survive the pool. The last test sets four threads against three buffers, so sole ownership
 * is checked under contention.
 */
#include "platform/Video/PixelBufferPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

// The lambda copies the pointer, not the counter, so the counter must outlive each pool that calls
// the factory.
PixelBufferPool::Factory heap(int w, int h, std::atomic<int>* made = nullptr) {
    return [=]() -> std::unique_ptr<PixelBuffer> {
        if (made) ++*made;
        return std::make_unique<HeapPixelBuffer>(w, h);
    };
}

TEST(PixelBufferPoolTest, ReleasedBuffersComeBackAndTheCapacityHolds) {
    std::atomic<int> made{0};
    PixelBufferPool pool(heap(33, 4, &made), 2);
    auto a = pool.acquire();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->width(), 33);
    EXPECT_EQ(a->height(), 4);
    // 33 pixels take 132 bytes, so with a multiple of 64 the stride is at least 192.
    EXPECT_GE(a->stride(), 33 * 4);
    EXPECT_EQ(a->stride() % 64, 0);
    auto b = pool.acquire();
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(pool.acquire(), nullptr) << "both buffers are held";

    PixelBuffer* first = a.get();
    a.reset();
    // The other buffer is still held and the pool is full, so only the released one can come back.
    auto again = pool.acquire();
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(made.load(), 2);
    EXPECT_EQ(pool.allocated(), 2u);
}

TEST(PixelBufferPoolTest, HeldBuffersOutliveThePool) {
    std::shared_ptr<PixelBuffer> kept;
    {
        PixelBufferPool pool(heap(8, 8), 1);
        kept = pool.acquire();
        ASSERT_NE(kept, nullptr);
    }
    kept->data()[0] = 7;  // still valid memory
    EXPECT_EQ(kept->row(0)[0], 7);
}

TEST(PixelBufferPoolTest, AFailingFactoryGivesNothing) {
    PixelBufferPool pool([]() -> std::unique_ptr<PixelBuffer> { return nullptr; }, 3);
    EXPECT_EQ(pool.acquire(), nullptr);
    EXPECT_EQ(pool.allocated(), 0u);
}

TEST(PixelBufferPoolTest, NoBufferIsHandedToTwoHoldersAtOnce) {
    PixelBufferPool pool(heap(4, 1), 3);
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                auto buffer = pool.acquire();
                if (!buffer) continue;
                auto* mark = buffer->data();
                mark[0] = static_cast<uint8_t>(t + 1);
                std::atomic_thread_fence(std::memory_order_seq_cst);
                // Marks 1 to 4 differ by thread, so another value here means a second holder wrote
                // to the same buffer.
                if (mark[0] != t + 1) ++clashes;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_LE(pool.allocated(), 3u);
}

}  // namespace
}  // namespace kestrune
