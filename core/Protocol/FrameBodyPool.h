#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrune {

// Buffers for received frame bodies, reused so that a stream of large frames allocates none. A body kept
// beyond its frame (a file chunk on its way to the disk) comes back when its last holder lets go, on any
// thread. Buffers below 4 KiB are not worth keeping; the buffers kept never hold more than maxKeptBytes
// together.
class FrameBodyPool : public std::enable_shared_from_this<FrameBodyPool> {
public:
    static constexpr std::size_t smallestKept = 4096;

    static std::shared_ptr<FrameBodyPool> create(std::size_t maxKeptBytes);

    // An empty buffer with room for length bytes: the smallest kept one that is large enough, else a new one.
    std::vector<uint8_t> take(std::size_t length);
    // A buffer done with; its contents are meaningless from now on.
    void give(std::vector<uint8_t>&& body);
    // The body, shared: it comes back to the pool when the last copy of the pointer is gone.
    std::shared_ptr<const std::vector<uint8_t>> share(std::vector<uint8_t>&& body);

    // The bytes the kept buffers hold room for.
    std::size_t keptBytes() const;

private:
    explicit FrameBodyPool(std::size_t maxKeptBytes) : maxKeptBytes_(maxKeptBytes) {}

    const std::size_t maxKeptBytes_;
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> kept_;
    std::size_t keptBytes_ = 0;
};

}  // namespace kestrune
