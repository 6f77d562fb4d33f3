#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrune {

// A decoded picture: 8-bit RGBA pixels, row by row, no padding.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4

    std::size_t pixelCount() const { return static_cast<std::size_t>(width) * height; }
    uint32_t longestSide() const { return width > height ? width : height; }
    // True when every pixel is opaque: the picture needs no alpha channel.
    bool opaque() const;
    // A good-quality downscale (box filter) so that the longest side is at most maxSide; the picture
    // itself when it already fits. Never upscales.
    RgbaImage fittedInto(uint32_t maxSide) const;
};

}  // namespace kestrune
