#include "platform/Image/RgbaImage.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

namespace kestrune {

bool RgbaImage::opaque() const {
    for (std::size_t i = 3; i < pixels.size(); i += 4) {
        if (pixels[i] != 0xFF) return false;
    }
    return true;
}

RgbaImage RgbaImage::fittedInto(uint32_t maxSide) const {
    const uint32_t longest = longestSide();
    if (maxSide == 0 || longest <= maxSide) return *this;
    const double factor = static_cast<double>(maxSide) / longest;
    RgbaImage out;
    out.width = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(width * factor)));
    out.height = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(height * factor)));
    out.width = std::min(out.width, maxSide);
    out.height = std::min(out.height, maxSide);
    out.pixels.resize(out.pixelCount() * 4);
    // The filter treats each pixel as four independent 8-bit channels, so the channel order does not matter.
    libyuv::ARGBScale(pixels.data(), static_cast<int>(width * 4), static_cast<int>(width), static_cast<int>(height),
                      out.pixels.data(), static_cast<int>(out.width * 4), static_cast<int>(out.width),
                      static_cast<int>(out.height), libyuv::kFilterBox);
    return out;
}

}  // namespace kestrune
