// Received body buffers come back for later frames, from any thread, within the pool's bound.
#include "core/Protocol/FrameBodyPool.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestrune {
namespace {

std::vector<uint8_t> buffer(std::size_t capacity) {
    std::vector<uint8_t> bytes;
    bytes.reserve(capacity);
    bytes.resize(capacity / 2, 0x41);
    return bytes;
}

TEST(FrameBodyPool, ASharedBodyServesALaterFrameOnlyOnceItsLastHolderOnAnotherThreadLetsGo) {
    auto pool = FrameBodyPool::create(1 << 20);
    auto body = buffer(300000);
    const uint8_t* storage = body.data();
    auto shared = pool->share(std::move(body));
    auto held = shared;
    shared.reset();
    // Still held: a frame meanwhile gets a buffer of its own.
    auto meanwhile = pool->take(200000);
    EXPECT_NE(meanwhile.data(), storage);
    std::thread([held = std::move(held)]() mutable { held.reset(); }).join();
    auto later = pool->take(250000);
    EXPECT_EQ(later.data(), storage);
    EXPECT_TRUE(later.empty());
    EXPECT_EQ(pool->keptBytes(), 0u);

    // A holder that outlives the pool lets its body go without one.
    auto orphan = pool->share(buffer(8192));
    pool.reset();
    orphan.reset();
}

TEST(FrameBodyPool, KeepsTheLargestBuffersWithinItsBound) {
    auto pool = FrameBodyPool::create(100000);
    pool->give(buffer(1000));  // too small to keep
    pool->give(buffer(200000));  // larger than the bound
    EXPECT_EQ(pool->keptBytes(), 0u);
    pool->give(buffer(30000));
    pool->give(buffer(40000));
    EXPECT_EQ(pool->keptBytes(), 70000u);
    pool->give(buffer(20000));
    EXPECT_EQ(pool->keptBytes(), 90000u);
    pool->give(buffer(25000));  // the 20000 one makes room
    EXPECT_EQ(pool->keptBytes(), 95000u);
    pool->give(buffer(10000));  // no smaller buffer to make room with: let go
    EXPECT_EQ(pool->keptBytes(), 95000u);
    // The smallest that fits is taken, and a length no kept buffer fits gets a new one.
    EXPECT_EQ(pool->take(35000).capacity(), 40000u);
    EXPECT_EQ(pool->take(60000).capacity(), 60000u);
    EXPECT_EQ(pool->keptBytes(), 55000u);
}

}  // namespace
}  // namespace kestrune
