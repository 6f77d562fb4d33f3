/*
 * Checks the comparison of two pictures in memory, which has to see any changed pixel byte and
 * ignore the padding at the end of the rows. The helpers build pictures with a chosen row stride
 * and wrap them as planes, so the same pixels can be laid out tightly or with padding. The planes
 * point into the vectors, which therefore have to stay alive during the call.
 */
#include "core/Media/Video/FrameChangeDetector.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune {
namespace {

using FrameChangeDetector::Plane;

constexpr int width = 1280;
constexpr int height = 4;
constexpr int bpp = 4;

// A picture of width x height BGRA pixels with the given row stride; padding bytes hold `padding`.
std::vector<std::uint8_t> picture(std::ptrdiff_t stride, std::uint8_t padding = 0xEE) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * height, padding);
    for (int y = 0; y < height; ++y) {
        // The value depends on the row as well, so comparing a row with its neighbour by mistake
        // would show up as a difference.
        for (int x = 0; x < width * bpp; ++x) bytes[static_cast<std::size_t>(y * stride + x)] = static_cast<std::uint8_t>(x * 7 + y);
    }
    return bytes;
}

bool differs(const std::vector<std::uint8_t>& a, std::ptrdiff_t strideA, const std::vector<std::uint8_t>& b,
             std::ptrdiff_t strideB, int w = width, int h = height) {
    return FrameChangeDetector::differs(Plane{a.data(), strideA}, Plane{b.data(), strideB}, w, h, bpp);
}

TEST(FrameChangeDetector, TightRowsAreComparedWhole) {
    const std::ptrdiff_t stride = width * bpp;  // 5120
    auto a = picture(stride);
    auto b = a;
    EXPECT_FALSE(differs(a, stride, b, stride));
    // The first byte, one inside the third row (offset 10257) and the very last (20479), so a
    // comparison that stops early or skips a row is caught.
    for (std::size_t at : {std::size_t{0}, std::size_t{stride * 2 + 17}, b.size() - 1}) {
        auto c = a;
        c[at] ^= 1;
        EXPECT_TRUE(differs(a, stride, c, stride)) << "byte " << at;
    }
}

TEST(FrameChangeDetector, PaddedRowsAreComparedOverThePictureOnly) {
    // 64 bytes more than the 5120 bytes of pixels in a row.
    const std::ptrdiff_t stride = 5184;
    auto a = picture(stride, 0x11);
    auto b = picture(stride, 0x22);  // same picture, other padding
    EXPECT_FALSE(differs(a, stride, b, stride));

    auto lastPixel = b;
    // The last pixel byte of the last row, offset 3 x 5184 + 5119 = 20671, directly before the
    // final padding.
    lastPixel[static_cast<std::size_t>((height - 1) * stride + width * bpp - 1)] ^= 0x80;
    EXPECT_TRUE(differs(a, stride, lastPixel, stride));

    // One tight, one padded plane: the picture still matches row by row.
    auto tight = picture(width * bpp);
    EXPECT_FALSE(differs(tight, width * bpp, a, stride));
    EXPECT_TRUE(differs(tight, width * bpp, lastPixel, stride));
}

TEST(FrameChangeDetector, EmptyAreaNeverDiffersAndMissingMemoryAlwaysDoes) {
    auto a = picture(width * bpp);
    auto b = picture(width * bpp);
    // The pictures really differ, so the equal results below come from the empty or negative size
    // alone.
    b[0] ^= 1;
    EXPECT_FALSE(differs(a, width * bpp, b, width * bpp, 0, height));
    EXPECT_FALSE(differs(a, width * bpp, b, width * bpp, width, 0));
    EXPECT_FALSE(differs(a, width * bpp, b, width * bpp, -1, height));
    EXPECT_TRUE(FrameChangeDetector::differs(Plane{nullptr, width * bpp}, Plane{a.data(), width * bpp}, width,
                                             height, bpp));
}

}  // namespace
}  // namespace kestrune
