#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune {

// Compares two pixel planes byte for byte over the picture area; bytes past the picture at the end
// of each row are never looked at.
namespace FrameChangeDetector {

struct Plane {
    const std::uint8_t* base;
    std::ptrdiff_t bytesPerRow;
};

// True when any byte of the width x height picture area differs. A plane without memory counts as
// different; an empty picture area never differs.
bool differs(const Plane& a, const Plane& b, int width, int height, int bytesPerPixel);

}  // namespace FrameChangeDetector

}  // namespace kestrune
