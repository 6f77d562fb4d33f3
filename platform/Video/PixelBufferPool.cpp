#include "platform/Video/PixelBufferPool.h"

namespace kestrune {

HeapPixelBuffer::HeapPixelBuffer(int width, int height) {
    const int stride = ((width * 4) + 63) / 64 * 64;
    memory_.reset(new uint8_t[static_cast<std::size_t>(stride) * static_cast<std::size_t>(height)]);
    setMemory(memory_.get(), width, height, stride);
}

PixelBufferPool::PixelBufferPool(Factory factory, std::size_t capacity)
    : factory_(std::move(factory)), capacity_(capacity) {
    buffers_.reserve(capacity_);
}

std::shared_ptr<PixelBuffer> PixelBufferPool::acquire() {
    std::lock_guard lock(mutex_);
    // Only the pool hands out references, under this lock: a count of 1 means nobody else holds the buffer,
    // and releases elsewhere can only lower it.
    for (std::size_t n = 0; n < buffers_.size(); ++n) {
        const std::size_t i = (next_ + n) % buffers_.size();
        if (buffers_[i].use_count() == 1) {
            next_ = i + 1;
            return buffers_[i];
        }
    }
    if (buffers_.size() >= capacity_ || !factory_) return nullptr;
    std::shared_ptr<PixelBuffer> made = factory_();
    if (!made) return nullptr;
    buffers_.push_back(made);
    next_ = 0;
    return made;
}

std::size_t PixelBufferPool::allocated() const {
    std::lock_guard lock(mutex_);
    return buffers_.size();
}

}  // namespace kestrune
