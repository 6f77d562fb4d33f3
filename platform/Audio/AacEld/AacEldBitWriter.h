#pragma once

#include <cstdint>
#include <vector>

namespace kestrune {

// MSB-first bit writer appending to a byte vector.
class AacEldBitWriter {
public:
    explicit AacEldBitWriter(std::vector<uint8_t>& out) : out_(out) {}

    // Writes the low `bits` bits of `value` (bits <= 32).
    void put(uint32_t value, int bits) {
        if (bits == 0) return;
        acc_ = (acc_ << bits) | (uint64_t(value) & ((uint64_t(1) << bits) - 1));
        pending_ += bits;
        total_ += bits;
        while (pending_ >= 8) {
            pending_ -= 8;
            out_.push_back(uint8_t(acc_ >> pending_));
        }
    }
    // Pads with zero bits up to the next byte boundary.
    void alignToByte() {
        if (pending_ > 0) put(0, 8 - pending_);
    }
    long bitsWritten() const { return total_; }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    int pending_ = 0;
    long total_ = 0;
};

}  // namespace kestrune
