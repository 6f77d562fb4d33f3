#pragma once

#include "platform/Video/PixelBuffer.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrune {

// A pixel buffer in ordinary heap memory, rows packed (stride = 4 * width, rounded up to 64 bytes).
class HeapPixelBuffer final : public PixelBuffer {
public:
    HeapPixelBuffer(int width, int height);

private:
    std::unique_ptr<uint8_t[]> memory_;
};

// Recycles pixel buffers: the pool keeps a reference to every buffer it made, and a buffer that nobody
// else holds any more is handed out again. At most `capacity` buffers exist; handing one out allocates
// nothing once the pool is full grown. Buffers still held when the pool goes away live on until released.
// Thread-safe.
class PixelBufferPool {
public:
    using Factory = std::function<std::unique_ptr<PixelBuffer>()>;

    PixelBufferPool(Factory factory, std::size_t capacity);

    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    // A buffer nobody holds, or nullptr when all `capacity` buffers are held (or the factory failed).
    // The content of a recycled buffer is what its last user left in it.
    std::shared_ptr<PixelBuffer> acquire();

    // Buffers made so far.
    std::size_t allocated() const;

private:
    Factory factory_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<PixelBuffer>> buffers_;
    std::size_t next_ = 0;  // where the search for a free buffer starts, so buffers take turns
};

}  // namespace kestrune
