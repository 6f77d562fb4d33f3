/*
 * Checks the order in which a cursor image is turned into a shape name. A recognised cursor name
 * decides first, then the fingerprint made of hot spot and size, and then the closest 16 by 16
 * alpha mask among entries that share a fingerprint; with no match the answer is "arrow". The
 * helpers draw small synthetic cursors whose masks can be worked out by hand. A classifier also
 * remembers its last answer by serial, so the tests that reuse one for different images leave the
 * serial at 0 or change it.
 */
#include "core/Media/Cursor/CursorShapeClassifier.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrune {
namespace {

using Known = CursorShapeClassifier::Known;
using Fingerprint = CursorShapeClassifier::Fingerprint;
using AlphaMask = CursorShapeClassifier::AlphaMask;

// A cursor image of w x h whose opaque pixels are those for which opaque(x, y) holds.
template <typename F>
CursorImage image(int w, int h, int hotX, int hotY, F opaque, std::string name = {}, uint64_t serial = 0) {
    CursorImage c;
    c.width = w;
    c.height = h;
    c.hotX = hotX;
    c.hotY = hotY;
    c.name = std::move(name);
    // With the default 0 the classifier must look at every image afresh: one classifier is given
    // several such images below and has to answer differently.
    c.serial = serial;
    c.argb.resize(static_cast<std::size_t>(w * h));
    // Pixels are stored row by row with alpha in the top byte, so an opaque pixel is black at full
    // alpha and the others are fully transparent.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) c.argb[static_cast<std::size_t>(y * w + x)] = opaque(x, y) ? 0xff000000u : 0u;
    return c;
}

// The bar is two columns wide and the hot spot is in the middle. At 16 by 16 it covers columns 7
// and 8, with the hot spot at (8, 8).
CursorImage verticalBar(int w, int h) {
    return image(w, h, w / 2, h / 2, [&](int x, int) { return x >= w / 2 - 1 && x <= w / 2; });
}
CursorImage horizontalBar(int w, int h) {
    return image(w, h, w / 2, h / 2, [&](int, int y) { return y >= h / 2 - 1 && y <= h / 2; });
}

// Only for images with all their pixels, since an empty optional is dereferenced otherwise.
AlphaMask maskOf(const CursorImage& c) { return *CursorShapeClassifier::alphaMask(c); }

TEST(CursorShapeClassifierTest, DesktopCursorNamesDecideFirst) {
    struct Case {
        const char* name;
        const char* shape;
    };
    const Case cases[] = {
        {"left_ptr", "arrow"},          {"default", "arrow"},          {"xterm", "ibeam"},
        {"text", "ibeam"},              {"vertical-text", "ibeam"},    {"crosshair", "crosshair"},
        {"tcross", "crosshair"},        {"hand2", "pointingHand"},     {"pointer", "pointingHand"},
        {"openhand", "openHand"},       {"grab", "openHand"},          {"closedhand", "closedHand"},
        {"grabbing", "closedHand"},     {"sb_h_double_arrow", "resize"}, {"ns-resize", "resize"},
        {"col-resize", "resize"},       {"nwse-resize", "resize"},     {"bottom_right_corner", "resize"},
        {"Pointer", "pointingHand"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CursorShapeClassifier::shapeForName(c.name), std::string_view(c.shape));
        // The name wins over a fingerprint that would say otherwise.
        CursorShapeClassifier classifier({Known{"resize", Fingerprint{8, 8, 16, 16}, std::nullopt}});
        // Its hot spot and size match the "resize" entry exactly, so any other answer must have
        // come from the name.
        auto cursor = verticalBar(16, 16);
        cursor.name = c.name;
        EXPECT_EQ(classifier.currentShape(&cursor), c.shape);
    }
    // An unknown name gives no value instead of "arrow", which leaves the decision to the
    // fingerprint.
    for (const char* unknown : {"", "watch", "fleur", "not-allowed", "X_cursor"}) {
        EXPECT_EQ(CursorShapeClassifier::shapeForName(unknown), std::nullopt) << unknown;
    }
}

TEST(CursorShapeClassifierTest, NoCursorOrNoMatchingFingerprintIsArrow) {
    CursorShapeClassifier classifier({Known{"ibeam", Fingerprint{4, 8, 9, 16}, std::nullopt}});
    EXPECT_EQ(classifier.currentShape(nullptr), "arrow");
    // Its fingerprint is hot spot (12, 12) and size 24 by 24, which differs from the only entry.
    auto other = verticalBar(24, 24);
    other.name = "watch";
    EXPECT_EQ(classifier.currentShape(&other), "arrow");
    auto same = image(9, 16, 4, 8, [](int, int) { return true; });
    EXPECT_EQ(classifier.currentShape(&same), "ibeam") << "single candidate: no mask needed";
}

TEST(CursorShapeClassifierTest, SharedFingerprintIsSettledByTheClosestMask) {
    // At this size each pixel is one mask cell. Each bar fills 32 cells and they cross in 4, so
    // the masks differ in 56 cells, a distance of 56 * 255 = 14280.
    const auto vertical = verticalBar(16, 16);
    const auto horizontal = horizontalBar(16, 16);
    const Fingerprint shared{8, 8, 16, 16};
    CursorShapeClassifier classifier({Known{"ibeam", shared, maskOf(vertical)},
                                      Known{"resize", shared, maskOf(horizontal)}});
    EXPECT_EQ(classifier.currentShape(&vertical), "ibeam");
    EXPECT_EQ(classifier.currentShape(&horizontal), "resize");

    // Equally far from both: the earlier one wins.
    const auto empty = image(16, 16, 8, 8, [](int, int) { return false; });
    // An empty mask is 32 * 255 = 8160 away from either bar, so the order of the entries decides.
    EXPECT_EQ(classifier.currentShape(&empty), "ibeam");

    // A reference without a mask is infinitely far; when every reference is, the first one is the answer.
    CursorShapeClassifier noMaskFirst({Known{"crosshair", shared, std::nullopt}, Known{"resize", shared, maskOf(horizontal)}});
    // The horizontal mask is a poor match at 14280, but a finite distance beats a missing mask
    // even for a later entry.
    EXPECT_EQ(noMaskFirst.currentShape(&vertical), "resize");
    CursorShapeClassifier noMasks({Known{"crosshair", shared, std::nullopt}, Known{"resize", shared, std::nullopt}});
    EXPECT_EQ(noMasks.currentShape(&vertical), "crosshair");

    // An image whose mask cannot be made (pixels missing): the first candidate.
    auto broken = vertical;
    // Ten pixels are left where 16 * 16 = 256 are needed.
    broken.argb.resize(10);
    EXPECT_EQ(classifier.currentShape(&broken), "ibeam");
}

TEST(CursorShapeClassifierTest, SameNamedCandidatesNeedNoMask) {
    const Fingerprint shared{8, 8, 16, 16};
    CursorShapeClassifier classifier({Known{"resize", shared, std::nullopt}, Known{"resize", shared, std::nullopt}});
    const auto vertical = verticalBar(16, 16);
    EXPECT_EQ(classifier.currentShape(&vertical), "resize");
}

TEST(CursorShapeClassifierTest, AnUnchangedSerialIsNotClassifiedAgain) {
    // With no known fingerprints, the answers here can come only from the name or from the
    // remembered result.
    CursorShapeClassifier classifier(std::vector<Known>{});
    auto cursor = verticalBar(16, 16);
    cursor.name = "xterm";
    cursor.serial = 7;
    EXPECT_EQ(classifier.currentShape(&cursor), "ibeam");
    cursor.name = "hand2";  // same serial means the same cursor: the answer is remembered
    EXPECT_EQ(classifier.currentShape(&cursor), "ibeam");
    cursor.serial = 8;
    EXPECT_EQ(classifier.currentShape(&cursor), "pointingHand");
}

TEST(CursorShapeClassifierTest, AlphaMaskIsTheAreaAverageAt16By16) {
    const auto opaque = image(32, 32, 0, 0, [](int, int) { return true; });
    auto mask = CursorShapeClassifier::alphaMask(opaque);
    ASSERT_TRUE(mask);
    EXPECT_TRUE(std::all_of(mask->begin(), mask->end(), [](uint8_t v) { return v == 255; }));

    // Left half opaque at 32 wide: columns 0-7 full, 8-15 empty.
    const auto half = image(32, 32, 0, 0, [](int x, int) { return x < 16; });
    mask = CursorShapeClassifier::alphaMask(half);
    ASSERT_TRUE(mask);
    EXPECT_EQ((*mask)[0], 255);
    EXPECT_EQ((*mask)[7], 255);
    EXPECT_EQ((*mask)[8], 0);
    // Cell (15, 15), the last one: the index is row * 16 + column.
    EXPECT_EQ((*mask)[16 * 15 + 15], 0);

    // Every other column at 32 wide averages to half coverage.
    const auto stripes = image(32, 32, 0, 0, [](int x, int) { return x % 2 == 0; });
    mask = CursorShapeClassifier::alphaMask(stripes);
    ASSERT_TRUE(mask);
    // Each cell averages a block of 2 x 2 pixels, two of them opaque: 255 / 2 = 127.5, rounded up.
    EXPECT_EQ((*mask)[5], 128);

    // An 8 x 8 cursor is scaled up: each pixel covers 2 x 2 cells; the top row (x = 0..7, y = 0) alone.
    const auto small = image(8, 8, 0, 0, [](int, int y) { return y == 0; });
    mask = CursorShapeClassifier::alphaMask(small);
    ASSERT_TRUE(mask);
    EXPECT_EQ((*mask)[0], 255);
    // Row 1, column 3 comes from source pixel (1, 0), which is opaque. Index 32 starts row 2,
    // which comes from the empty source row 1.
    EXPECT_EQ((*mask)[16 + 3], 255);
    EXPECT_EQ((*mask)[32], 0);

    EXPECT_FALSE(CursorShapeClassifier::alphaMask(CursorImage{}));
    // The distance is the sum of the differences over all cells. The masks differ by 255 in the 8
    // right-hand columns of 16 rows, which is 128 cells.
    EXPECT_EQ(CursorShapeClassifier::distance(maskOf(opaque), maskOf(half)), 255 * 128);
}

}  // namespace
}  // namespace kestrune
