#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kestrune {

// The size a PNG or JPEG file declares, read from its header (PNG IHDR, JPEG start of frame) without
// decoding any pixels: enough to refuse a picture that would take too much memory to decode.
struct ImageHeader {
    uint32_t width = 0;
    uint32_t height = 0;

    uint64_t pixelCount() const { return static_cast<uint64_t>(width) * height; }

    // The declared size of a PNG or JPEG; nothing when the header is missing, malformed or declares an
    // empty picture.
    static std::optional<ImageHeader> read(std::span<const uint8_t> data);
    static std::optional<ImageHeader> readPng(std::span<const uint8_t> data);
    static std::optional<ImageHeader> readJpeg(std::span<const uint8_t> data);
};

}  // namespace kestrune
