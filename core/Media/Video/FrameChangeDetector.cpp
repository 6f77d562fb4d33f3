/*
 * Tells whether two pictures differ, with one comparison for tightly packed planes and a
 * row-by-row one that stops at the first difference otherwise.
 */
#include "core/Media/Video/FrameChangeDetector.h"

#include <cstring>

namespace kestrune::FrameChangeDetector {

bool differs(const Plane& a, const Plane& b, int width, int height, int bytesPerPixel) {
    // Widened before multiplying so that a large width cannot overflow int.
    const std::int64_t rowBytes = static_cast<std::int64_t>(width) * bytesPerPixel;
    if (rowBytes <= 0 || height <= 0) return false;
    if (a.base == nullptr || b.base == nullptr) return true;
    if (a.bytesPerRow == rowBytes && b.bytesPerRow == rowBytes) {
        return std::memcmp(a.base, b.base, static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height)) != 0;
    }
    const std::uint8_t* rowA = a.base;
    const std::uint8_t* rowB = b.base;
    // Each plane advances by its own stride: 100 pixels of 4 bytes in a 416-byte row compare 400
    // bytes and step over 16.
    for (int y = 0; y < height; ++y, rowA += a.bytesPerRow, rowB += b.bytesPerRow) {
        if (std::memcmp(rowA, rowB, static_cast<std::size_t>(rowBytes)) != 0) return true;
    }
    return false;
}

}  // namespace kestrune::FrameChangeDetector
