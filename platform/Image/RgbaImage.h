#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// An 8-bit RGBA image with straight (not premultiplied) alpha, row by row without padding.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4

    // The image as a PNG file's bytes; empty when encoding fails or the image is malformed.
    std::vector<std::uint8_t> png() const;

    // A PNG file decoded to RGBA; nothing when the data is not a PNG or either side exceeds maxSide.
    static std::optional<RgbaImage> fromPng(std::span<const std::uint8_t> data, int maxSide = 4096);
};

}  // namespace kestrune
