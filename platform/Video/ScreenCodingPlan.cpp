/*
 * Maps a stream's bit budget per pixel to an rd level.
 */
#include "platform/Video/ScreenCodingPlan.h"

namespace kestrune {

ScreenCodingPlan ScreenCodingPlan::of(int width, int height, int fps, int bitrateKbps) {
    // Cast before multiplying: 8192x4320 at 240 fps would overflow a 32-bit int.
    const double pixelsPerSecond = static_cast<double>(width) * height * fps;
    // Zero would divide below; the default level 2 stands.
    if (pixelsPerSecond <= 0) return ScreenCodingPlan{};
    const double bitsPerPixel = bitrateKbps * 1000.0 / pixelsPerSecond;
    return ScreenCodingPlan{bitsPerPixel < tightBitsPerPixel ? 1 : 2};
}

}  // namespace kestrune
