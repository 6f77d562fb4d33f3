/*
 * Picks one image out of a packed list of window icons and resamples it to a square RGBA image.
 * bestIcon walks the list, keeps a view of each image, chooses one by its shorter side and passes
 * it to scaled. That builds one weight table per axis, sums weighted premultiplied pixels and lets
 * store divide the alpha out again. The candidates only point into the caller's data, which must
 * stay valid until bestIcon returns.
 */
#include "platform/linux/X11/NetWmIcon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrune::NetWmIcon {

namespace {

struct Candidate {
    std::size_t width = 0;
    std::size_t height = 0;
    std::span<const unsigned long> pixels;
};

// Premultiplied RGBA in floats, for filtering.
using Pixel = std::array<float, 4>;

// Weighting colour by alpha keeps the invisible colour of transparent pixels from bleeding into
// the edges. Colour stays on a 0 to 255 scale while alpha runs from 0 to 1: 0x80FF0000 becomes
// about {128, 0, 0, 0.502}.
Pixel premultiplied(unsigned long argb) {
    // A long can be 64 bits wide, but the pixel is only in the low 32.
    const auto value = static_cast<std::uint32_t>(argb & 0xFFFFFFFFul);
    const float a = static_cast<float>((value >> 24) & 0xFF) / 255.0f;
    return {static_cast<float>((value >> 16) & 0xFF) * a, static_cast<float>((value >> 8) & 0xFF) * a,
            static_cast<float>(value & 0xFF) * a, a};
}

// Rounding errors in the sums can push a value slightly outside the range, and a bare cast would
// wrap 256 to 0.
std::uint8_t channel(float value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0l, 255l));
}

void store(const Pixel& sum, std::uint8_t* out) {
    const float a = sum[3];
    // With no alpha there is no colour to recover, and the divisions below would be by zero.
    if (a <= 0.0f) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    out[0] = channel(sum[0] / a);
    out[1] = channel(sum[1] / a);
    out[2] = channel(sum[2] / a);
    out[3] = channel(a * 255.0f);
}

// The weight each source index has for each destination index along one axis: area coverage when
// shrinking, linear interpolation when growing.
std::vector<std::vector<std::pair<std::size_t, float>>> weights(std::size_t source, std::size_t target) {
    // Each row's weights add up to 1, apart from rounding, so an area of one colour keeps that
    // colour.
    std::vector<std::vector<std::pair<std::size_t, float>>> result(target);
    const double ratio = static_cast<double>(source) / static_cast<double>(target);
    for (std::size_t d = 0; d < target; ++d) {
        auto& row = result[d];
        if (ratio >= 1.0) {
            // Destination d covers the source interval from begin to end, and each source pixel
            // counts by its overlap. Shrinking 3 to 2 has ratio 1.5: d = 0 takes pixel 0 at 0.667
            // and pixel 1 at 0.333, d = 1 takes pixel 1 at 0.333 and pixel 2 at 0.667.
            const double begin = static_cast<double>(d) * ratio;
            const double end = begin + ratio;
            for (auto s = static_cast<std::size_t>(begin); s < source && static_cast<double>(s) < end; ++s) {
                const double cover = std::min(end, static_cast<double>(s + 1)) - std::max(begin, static_cast<double>(s));
                if (cover > 0) row.emplace_back(s, static_cast<float>(cover / ratio));
            }
        } else {
            // Lines up pixel centres rather than corners, which keeps the image from shifting.
            // Growing 2 to 4 puts the centres at -0.25, 0.25, 0.75 and 1.25; the clamp turns the
            // outer two into 0 and 1, so the edge pixels repeat.
            const double centre = (static_cast<double>(d) + 0.5) * ratio - 0.5;
            const double clamped = std::clamp(centre, 0.0, static_cast<double>(source - 1));
            const auto low = static_cast<std::size_t>(std::floor(clamped));
            // On the last source pixel high equals low and no second weight is added, which also
            // covers a source one pixel wide.
            const auto high = std::min(low + 1, source - 1);
            const auto t = static_cast<float>(clamped - static_cast<double>(low));
            row.emplace_back(low, 1.0f - t);
            if (high != low) row.emplace_back(high, t);
        }
    }
    return result;
}

RgbaImage scaled(const Candidate& icon, int side) {
    const auto target = static_cast<std::size_t>(side);
    // The axes are weighted separately, so an image that is not square is stretched to fill the
    // square.
    const auto columns = weights(icon.width, target);
    const auto rows = weights(icon.height, target);
    RgbaImage image;
    image.width = static_cast<uint32_t>(side);
    image.height = static_cast<uint32_t>(side);
    image.pixels.resize(target * target * 4);
    for (std::size_t y = 0; y < target; ++y) {
        for (std::size_t x = 0; x < target; ++x) {
            Pixel sum{};
            for (const auto& [sy, wy] : rows[y]) {
                for (const auto& [sx, wx] : columns[x]) {
                    const auto p = premultiplied(icon.pixels[sy * icon.width + sx]);
                    for (int c = 0; c < 4; ++c) sum[static_cast<std::size_t>(c)] += p[static_cast<std::size_t>(c)] * wx * wy;
                }
            }
            store(sum, image.pixels.data() + (y * target + x) * 4);
        }
    }
    return image;
}

}  // namespace

std::optional<RgbaImage> bestIcon(std::span<const unsigned long> data, int side) {
    if (side <= 0) return std::nullopt;
    std::vector<Candidate> candidates;
    std::size_t at = 0;
    // at never passes data.size(), so the unsigned subtraction cannot wrap.
    while (data.size() - at >= 2) {
        const unsigned long width = data[at] & 0xFFFFFFFFul;
        const unsigned long height = data[at + 1] & 0xFFFFFFFFul;
        // Limiting both sides before multiplying keeps the product small. A bad header ends the
        // walk because the start of the next image depends on its size; images already found stay
        // usable.
        if (width == 0 || height == 0 || width > maxSide || height > maxSide) break;
        const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (count > data.size() - at - 2) break;
        candidates.push_back({width, height, data.subspan(at + 2, count)});
        at += 2 + count;
    }
    if (candidates.empty()) return std::nullopt;

    const auto wanted = static_cast<std::size_t>(side);
    auto shortSide = [](const Candidate& c) { return std::min(c.width, c.height); };
    const Candidate* best = nullptr;
    for (const auto& candidate : candidates) {
        if (!best) {
            best = &candidate;
            continue;
        }
        // Ties keep the earlier image. For sizes 16, 32 and 128, side 24 picks 32 and side 48
        // picks 128.
        const bool bigEnough = shortSide(candidate) >= wanted;
        const bool bestBigEnough = shortSide(*best) >= wanted;
        if (bigEnough && (!bestBigEnough || shortSide(candidate) < shortSide(*best))) best = &candidate;
        else if (!bigEnough && !bestBigEnough && shortSide(candidate) > shortSide(*best)) best = &candidate;
    }
    return scaled(*best, side);
}

}  // namespace kestrune::NetWmIcon
