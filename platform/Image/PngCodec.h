#pragma once

#include "platform/Image/RgbaImage.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// PNG through libpng's memory API. libpng's errors come back as failures here; nothing ends the process.
class PngCodec {
public:
    // The picture, or nothing when the data is not a whole valid PNG or declares more than maxPixels
    // (checked before any pixel is decoded).
    static std::optional<RgbaImage> decode(std::span<const uint8_t> data, uint64_t maxPixels);
    // A single-image PNG; without an alpha channel when every pixel is opaque. Nothing on failure.
    static std::optional<std::vector<uint8_t>> encode(const RgbaImage& image);
};

}  // namespace kestrune
