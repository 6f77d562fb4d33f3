#pragma once

#include "platform/Image/RgbaImage.h"

#include <cstdint>
#include <optional>
#include <span>

namespace kestrune {

// JPEG decoding through libjpeg-turbo. Its fatal errors come back as failures here; nothing ends the
// process.
class JpegCodec {
public:
    // The picture, or nothing when the data is not a decodable JPEG or declares more than maxPixels
    // (checked before any pixel is decoded).
    static std::optional<RgbaImage> decode(std::span<const uint8_t> data, uint64_t maxPixels);
};

}  // namespace kestrune
