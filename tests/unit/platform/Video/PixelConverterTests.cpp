/*
 * Checks the conversion of BGRA pictures to I420 planes against a floating-point reference. bgraOf
 * lays test pixels out with a chosen stride, and planesOf strips the strides again so that two
 * results compare as plain bytes. A converter carries its last picture into the next call, so in
 * the tests of changed rows the order of the convert calls and the picture numbers matter. The
 * remaining tests cover scaling to the output size and the refusal of malformed input.
 */
#include "platform/Video/PixelConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kestrune {
namespace {

struct Rgb {
    int r, g, b;
};

// Full-range BT.709, computed in floating point.
double lumaOf(Rgb c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }
// The divisor is 2 * (1 - 0.0722), which brings the blue difference to half the range either side
// of 128. Pure blue has luma 18.4, so (255 - 18.4) / 1.8556 + 128 gives 255.5.
double cbOf(Rgb c) { return (c.b - lumaOf(c)) / 1.8556 + 128.0; }
// Built the same way from red's weight: 2 * (1 - 0.2126) = 1.5748.
double crOf(Rgb c) { return (c.r - lumaOf(c)) / 1.5748 + 128.0; }
// Clamping comes before rounding: 255.5 is cut to 255, where rounding first would give 256, which
// no byte holds.
int clampRound(double v) { return static_cast<int>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }

std::vector<std::uint8_t> bgraOf(const std::vector<Rgb>& pixels, int stridePixels, int width, int height) {
    // Padding is filled with 0xEE, so a converter that reads beyond the width of a row picks up
    // grey instead of harmless zeros. The stride must be at least the width, or rows would
    // overwrite each other.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(stridePixels) * height * 4, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb& c = pixels[static_cast<std::size_t>(y) * width + x];
            std::uint8_t* p = &out[(static_cast<std::size_t>(y) * stridePixels + x) * 4];
            p[0] = static_cast<std::uint8_t>(c.b);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.r);
            p[3] = 0xFF;
        }
    return out;
}

TEST(PixelConverter, ReferenceColoursConvertToFullRangeBt709) {
    struct Case {
        const char* name;
        Rgb colour;
        int y, u, v;
    };
    // Saturated primaries push chroma to the ends of the full range (red's Cr is 255.5 before clamping).
    const Case cases[] = {
        {"black", {0, 0, 0}, 0, 128, 128},       {"white", {255, 255, 255}, 255, 128, 128},
        {"grey", {128, 128, 128}, 128, 128, 128}, {"red", {255, 0, 0}, 54, 99, 255},
        {"green", {0, 255, 0}, 182, 30, 12},      {"blue", {0, 0, 255}, 18, 255, 116},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelConverter converter(4, 2);
        const auto bgra = bgraOf(std::vector<Rgb>(8, c.colour), 4, 4, 2);
        ASSERT_TRUE(converter.convert({bgra.data(), 16, 4, 2}));
        const I420Planes& planes = converter.planes();
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_NEAR(planes.y[y * planes.strideY + x], c.y, 1);
        // A 4x2 picture has a single chroma row of two samples, so no chroma stride is needed
        // here.
        for (int x = 0; x < 2; ++x) {
            EXPECT_NEAR(planes.u[x], c.u, 1);
            EXPECT_NEAR(planes.v[x], c.v, 1);
        }
    }
}

// Random pictures of awkward sizes (vector body plus scalar tail, odd last row and column, padded
// stride) match the floating-point reference within one step everywhere.
TEST(PixelConverter, MatchesReferenceOnAnySizeAndStride) {
    // The fixed seed makes a failing picture come back on the next run.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    const struct {
        int width, height, strideExtra;
    } sizes[] = {{16, 2, 0}, {50, 6, 3}, {33, 7, 0}, {1, 1, 1}, {130, 9, 5}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        std::vector<Rgb> pixels(static_cast<std::size_t>(size.width) * size.height);
        for (Rgb& p : pixels) p = {byte(random), byte(random), byte(random)};
        const int stridePixels = size.width + size.strideExtra;
        const auto bgra = bgraOf(pixels, stridePixels, size.width, size.height);

        PixelConverter converter(size.width, size.height);
        ASSERT_TRUE(converter.convert({bgra.data(), stridePixels * 4, size.width, size.height}));
        const I420Planes& planes = converter.planes();
        // Coordinates past the edge repeat the last column or row. At width 33, chroma column 16
        // covers x 32 and 33, and 33 reads pixel 32 again.
        auto at = [&](int x, int y) {
            return pixels[static_cast<std::size_t>(std::min(y, size.height - 1)) * size.width +
                          std::min(x, size.width - 1)];
        };
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                ASSERT_NEAR(planes.y[y * planes.strideY + x], clampRound(lumaOf(at(x, y))), 1) << x << "," << y;
        // Chroma sizes round up, so 33x7 pixels give 17x4 samples.
        for (int cy = 0; cy < (size.height + 1) / 2; ++cy)
            for (int cx = 0; cx < (size.width + 1) / 2; ++cx) {
                // The mean of the 2x2 block is taken before clamping; clamping each pixel first
                // would shift the mean of saturated colours.
                double cb = 0, cr = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        cb += cbOf(at(2 * cx + dx, 2 * cy + dy)) / 4;
                        cr += crOf(at(2 * cx + dx, 2 * cy + dy)) / 4;
                    }
                ASSERT_NEAR(planes.u[cy * planes.strideUV + cx], clampRound(cb), 1) << cx << "," << cy;
                ASSERT_NEAR(planes.v[cy * planes.strideUV + cx], clampRound(cr), 1) << cx << "," << cy;
            }
    }
}

// Copies only the visible part of each row, since the padding between rows is not part of the
// picture and may differ between two converters.
std::vector<std::uint8_t> planesOf(const PixelConverter& converter) {
    const I420Planes& p = converter.planes();
    std::vector<std::uint8_t> out;
    for (int y = 0; y < p.height; ++y) out.insert(out.end(), p.y + y * p.strideY, p.y + y * p.strideY + p.width);
    for (const std::uint8_t* plane : {p.u, p.v})
        for (int y = 0; y < (p.height + 1) / 2; ++y)
            out.insert(out.end(), plane + y * p.strideUV, plane + y * p.strideUV + (p.width + 1) / 2);
    return out;
}

// A picture that says which rows changed since the one converted before has only those rows converted
// again; the planes still come out exactly as a whole conversion makes them. A picture whose account
// does not follow on from the converted one is converted whole.
TEST(PixelConverter, ConvertsOnlyChangedRowsAndMatchesAWholeConversion) {
    struct Case {
        const char* name;
        int width, height;
        int changedFrom, changedTo;  // rows that really differ in the second picture
        // In order: this picture's number, the number of the picture it follows, the first changed
        // row and the row after the last one. Zero stands for unnumbered in the first place and
        // for an unknown predecessor in the second.
        ChangedRows told;            // what the second picture says (the first is picture 1)
    };
    // One chroma row covers two luma rows, so a change in row 5 alone also needs row 4 read again
    // to make chroma row 2. The last three cases change all ten rows but tell of one or none, so a
    // converter that believed them would keep stale rows.
    const Case cases[] = {
        {"rows in the middle", 40, 20, 6, 9, {2, 1, 6, 9}},
        {"odd first changed row redoes its pair", 33, 11, 5, 6, {2, 1, 5, 6}},
        {"even last changed row", 33, 11, 4, 5, {2, 1, 4, 5}},
        {"odd last row of an odd height", 17, 9, 8, 9, {2, 1, 8, 9}},
        {"whole picture", 18, 8, 0, 8, {2, 1, 0, 8}},
        {"span beyond the picture is cut", 18, 8, 6, 8, {2, 1, 6, 400}},
        {"nothing changed", 18, 8, 0, 0, {2, 1, 0, 0}},
        {"previous picture unknown", 24, 10, 0, 10, {2, 0, 0, 0}},
        {"follows another picture", 24, 10, 0, 10, {2, 7, 3, 4}},
        {"unnumbered picture", 24, 10, 0, 10, {0, 1, 3, 4}},
    };
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Twelve spare bytes per row make the stride differ from the width, so row offsets taken
        // from the width would show up.
        const int stride = c.width * 4 + 12;
        std::vector<std::uint8_t> first(static_cast<std::size_t>(stride) * c.height);
        for (auto& b : first) b = static_cast<std::uint8_t>(byte(random));
        std::vector<std::uint8_t> second = first;
        // XOR with a nonzero value changes each byte it touches, whatever the random value was.
        // The padding stays as it is.
        for (int y = c.changedFrom; y < c.changedTo; ++y)
            for (int x = 0; x < c.width * 4; ++x) second[static_cast<std::size_t>(y) * stride + x] ^= 0x5A;

        PixelConverter partial(c.width, c.height);
        ASSERT_TRUE(partial.convert({first.data(), stride, c.width, c.height, {1, 0, 0, 0}}));
        ASSERT_TRUE(partial.convert({second.data(), stride, c.width, c.height, c.told}));
        // A new converter has no earlier picture to build on, so its planes serve as the
        // reference.
        PixelConverter whole(c.width, c.height);
        ASSERT_TRUE(whole.convert({second.data(), stride, c.width, c.height}));
        EXPECT_EQ(planesOf(partial), planesOf(whole));
    }
}

TEST(PixelConverter, TheSamePictureAgainKeepsItsPlanesAndAScaledOneBreaksTheChain) {
    const int width = 16, height = 8, stride = width * 4;
    std::vector<std::uint8_t> white(stride * height, 0xFF), black(stride * height, 0x00);
    PixelConverter converter(width, height);
    ASSERT_TRUE(converter.convert({white.data(), stride, width, height, {5, 0, 0, 0}}));
    const auto whitePlanes = planesOf(converter);
    // The number repeats the picture already converted, so the planes must stay the same although
    // its stated predecessor, 4, was not converted here.
    ASSERT_TRUE(converter.convert({white.data(), stride, width, height, {5, 4, 0, 0}}));
    EXPECT_EQ(planesOf(converter), whitePlanes);

    // A picture of another size is scaled and converted whole; the next one cannot build on picture 5.
    std::vector<std::uint8_t> big(4 * stride * height, 0x00);
    ASSERT_TRUE(converter.convert({big.data(), 2 * stride, 2 * width, 2 * height, {6, 5, 0, 0}}));
    // Picture 7 claims to follow 6 with nothing changed. The planes now hold the scaled black
    // picture, so taking that claim at its word would leave black where white is expected.
    ASSERT_TRUE(converter.convert({white.data(), stride, width, height, {7, 6, 0, 0}}));
    EXPECT_EQ(planesOf(converter), whitePlanes);
    // The converter last saw 7, not 5, so the empty span does not apply; honouring it would leave
    // the white planes in place.
    ASSERT_TRUE(converter.convert({black.data(), stride, width, height, {8, 5, 0, 0}}));
    PixelConverter fresh(width, height);
    ASSERT_TRUE(fresh.convert({black.data(), stride, width, height}));
    EXPECT_EQ(planesOf(converter), planesOf(fresh));
}

TEST(PixelConverter, ScalesOtherSizesToTheOutputSize) {
    // Left half white, right half black, at twice the output size and at half of it.
    for (const auto& [width, height] : {std::pair{64, 32}, std::pair{16, 8}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        std::vector<Rgb> pixels(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[static_cast<std::size_t>(y) * width + x] = x < width / 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
        const auto bgra = bgraOf(pixels, width, width, height);
        PixelConverter converter(32, 16);
        ASSERT_TRUE(converter.convert({bgra.data(), width * 4, width, height}));
        const I420Planes& planes = converter.planes();
        for (int y = 0; y < 16; ++y) {
            // Columns 2 and 29 lie far from the edge at column 16, so blending there by the scaler
            // does not disturb the check.
            EXPECT_GE(planes.y[y * planes.strideY + 2], 250);
            EXPECT_LE(planes.y[y * planes.strideY + 29], 5);
        }
    }
}

TEST(PixelConverter, RefusesMalformedPictures) {
    PixelConverter converter(8, 8);
    std::vector<std::uint8_t> bgra(8 * 8 * 4, 0);
    EXPECT_FALSE(converter.convert({nullptr, 32, 8, 8}));
    EXPECT_FALSE(converter.convert({bgra.data(), 31, 8, 8}));  // stride shorter than a row
    EXPECT_FALSE(converter.convert({bgra.data(), 32, 0, 8}));
    EXPECT_FALSE(converter.convert({bgra.data(), 32, 8, -1}));
    // The refusals must leave the converter usable. Eight pixels of four bytes fill the 32-byte
    // stride exactly, the shortest one allowed.
    EXPECT_TRUE(converter.convert({bgra.data(), 32, 8, 8}));
}

}  // namespace
}  // namespace kestrune
