#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrune {

// The chunks of one outgoing transfer that the connection has not taken yet, at most `depth` of them, each
// in a frame buffer of its own: the next chunk is encoded into a free buffer while the connection still
// writes the ones before it. A buffer is written again only once the connection took the chunk it held, so
// the buffers are allocated once and reused for the whole transfer. The connection takes chunks in the order
// they were handed over.
//
// One thread hands chunks over and waits; the completions run on any thread, and abandon() may be called
// from any thread.
class ChunkWindow {
public:
    enum class Wait {
        ready,      // what was waited for happened
        stalled,    // the connection took nothing within the time limit
        abandoned,  // abandon() was called: the transfer ends, the buffers are not touched again
    };
    using Completion = std::function<void()>;

    explicit ChunkWindow(std::size_t depth);
    ChunkWindow(const ChunkWindow&) = delete;
    ChunkWindow& operator=(const ChunkWindow&) = delete;

    // Waits until fewer than `depth` chunks are on their way, so that buffer() is free.
    Wait waitForRoom(std::chrono::duration<double> timeout);
    // Waits until the connection took every chunk handed over.
    Wait waitForAll(std::chrono::duration<double> timeout);

    // The buffer to encode the next chunk into; only after waitForRoom() said ready.
    std::vector<uint8_t>& buffer() { return *buffers_[handed_ % buffers_.size()]; }
    // The owner that keeps buffer() alive while the connection reads it.
    std::shared_ptr<const void> bufferOwner() const { return buffers_[handed_ % buffers_.size()]; }
    // The chunk in buffer() goes to the connection: the completion to give it, which marks the chunk taken.
    Completion handOver();

    // Ends every wait, now and later, with `abandoned`.
    void abandon();

    // Chunks handed over, and chunks the connection took.
    uint64_t handed() const { return handed_; }
    uint64_t taken() const;

private:
    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
        uint64_t taken = 0;
        bool abandoned = false;
    };

    // Waits until at most `onTheirWay` chunks are not taken.
    Wait waitUntil(uint64_t onTheirWay, std::chrono::duration<double> timeout);

    // Shared with the completions, which may run after the window is gone.
    const std::shared_ptr<Progress> progress_;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> buffers_;
    uint64_t handed_ = 0;
};

}  // namespace kestrune
