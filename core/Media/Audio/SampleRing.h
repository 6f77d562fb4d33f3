#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kestrune {

// A fixed-capacity FIFO of samples that keeps the newest: pushing past the capacity drops the oldest.
// Allocates only when constructed. Not thread-safe; its owner guards it.
template <typename T>
class SampleRing {
public:
    explicit SampleRing(std::size_t capacity) : buffer_(std::max<std::size_t>(capacity, 1)) {}

    std::size_t capacity() const { return buffer_.size(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Appends count samples; returns how many old samples were dropped to make room.
    std::size_t push(const T* samples, std::size_t count) {
        const std::size_t cap = buffer_.size();
        std::size_t dropped = 0;
        if (count >= cap) {
            dropped = size_ + (count - cap);
            samples += count - cap;
            count = cap;
            head_ = 0;
            size_ = 0;
        } else if (size_ + count > cap) {
            std::size_t excess = size_ + count - cap;
            discard(excess);
            dropped = excess;
        }
        std::size_t tail = (head_ + size_) % cap;
        std::size_t first = std::min(count, cap - tail);
        std::copy_n(samples, first, buffer_.begin() + static_cast<std::ptrdiff_t>(tail));
        std::copy_n(samples + first, count - first, buffer_.begin());
        size_ += count;
        return dropped;
    }

    // Moves up to count of the oldest samples into out; returns how many.
    std::size_t pop(T* out, std::size_t count) {
        count = std::min(count, size_);
        const std::size_t cap = buffer_.size();
        std::size_t first = std::min(count, cap - head_);
        std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(head_), first, out);
        std::copy_n(buffer_.begin(), count - first, out + first);
        discard(count);
        return count;
    }

    void discard(std::size_t count) {
        count = std::min(count, size_);
        head_ = (head_ + count) % buffer_.size();
        size_ -= count;
        if (size_ == 0) head_ = 0;
    }

    void clear() {
        head_ = 0;
        size_ = 0;
    }

private:
    std::vector<T> buffer_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace kestrune
