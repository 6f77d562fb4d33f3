#pragma once

#include "platform/Video/HevcEncoder.h"

#include <cstdint>
#include <vector>

namespace kestrune {

// Planar 4:2:0 8-bit picture (I420) owned by its converter: Y at full size, U and V at half width and
// height (rounded up).
struct I420Planes {
    std::uint8_t* y = nullptr;
    std::uint8_t* u = nullptr;
    std::uint8_t* v = nullptr;
    int strideY = 0;
    int strideUV = 0;
    int width = 0;
    int height = 0;
};

// Turns BGRA pictures into full-range BT.709 I420 of one fixed output size, scaling first when the
// picture's size differs. Buffers are allocated on construction (and once more on the first picture that
// needs scaling); the planes stay valid until the next conversion. When a picture at the output size says
// which rows changed since the picture converted last (its `changes`), only those rows are converted
// again: the planes come out as a whole conversion would make them.
class PixelConverter {
public:
    PixelConverter(int width, int height);

    // Converts picture; returns false (and leaves the planes as they were) for an empty or malformed
    // picture: no pixels, a size below 1x1, or a stride shorter than a row.
    bool convert(const BgraPicture& picture);

    const I420Planes& planes() const { return planes_; }

    // The colour conversion alone, for pictures already at the output size. Rows of src are srcStride
    // bytes apart; width and height are those of src.
    static void bgraToI420(const std::uint8_t* src, int srcStride, int width, int height, const I420Planes& dst);

    // The same for rows [top, bottom) of src only (widened to whole pairs of rows); the other rows of dst
    // are left alone.
    static void bgraToI420Rows(const std::uint8_t* src, int srcStride, int width, int height, int top,
                               int bottom, const I420Planes& dst);

private:
    I420Planes planes_;
    std::vector<std::uint8_t> storage_;
    std::vector<std::uint8_t> scaled_;  // BGRA at the output size, when scaling is needed
    std::uint64_t converted_ = 0;       // the number of the picture the planes show (0: none known)
};

}  // namespace kestrune
