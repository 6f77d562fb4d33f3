#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// A QR code drawn as an 8-bit grey image: each module is a scale x scale block (0 dark, 255 light),
// surrounded by a light quiet zone. Draw it without interpolation.
struct QrImage {
    int modules = 0;    // modules per side, without the quiet zone
    int scale = 1;      // pixels per module
    int quietZone = 0;  // light modules on each side
    int size = 0;       // pixels per side
    std::vector<std::uint8_t> pixels;  // size * size, row by row

    // The image as a PNG file's bytes (8-bit greyscale); empty when encoding fails.
    std::vector<std::uint8_t> png() const;
    // Writes the PNG to path; false on any failure.
    bool writePng(const std::string& path) const;
};

namespace QrCode {

inline constexpr int standardQuietZone = 4;

// The QR code of text's UTF-8 bytes at error-correction level M. Nothing when the text does not fit in
// a QR code or scale is not between 1 and 64.
std::optional<QrImage> render(std::string_view text, int scale, int quietZone = standardQuietZone);

}  // namespace QrCode

}  // namespace kestrune
