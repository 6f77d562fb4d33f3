#pragma once

#include "platform/Video/ChangedRows.h"

#include <cstdint>
#include <memory>

namespace kestrune {

// A picture of the screen: 4 bytes per pixel in B, G, R, A order (the alpha byte is not meaningful),
// rows of `stride` bytes, top row first. The memory belongs to the buffer and stays valid as long as
// a reference to it is held; buffers usually come from a pool and go back to it when released.
class PixelBuffer {
public:
    virtual ~PixelBuffer() = default;

    uint8_t* data() const { return data_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    const uint8_t* row(int y) const { return data_ + static_cast<std::ptrdiff_t>(y) * stride_; }

    // How this picture differs from the capture's previous one, as far as the capture knows; set by
    // the capture while it alone holds the buffer.
    const ChangedRows& changedRows() const { return changedRows_; }
    void setChangedRows(const ChangedRows& rows) { changedRows_ = rows; }

protected:
    PixelBuffer() = default;
    void setMemory(uint8_t* data, int width, int height, int stride) {
        data_ = data;
        width_ = width;
        height_ = height;
        stride_ = stride;
    }

private:
    uint8_t* data_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    ChangedRows changedRows_;
};

using PixelBufferRef = std::shared_ptr<const PixelBuffer>;

}  // namespace kestrune
