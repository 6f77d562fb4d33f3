/*
 * Covers choosing and scaling a window icon, naming a keyboard layout, and picking one group's
 * layout out of comma-separated lists. Icon data is one flat array in which each image is a width,
 * a height and then its ARGB pixels, so the tests build windows with several icons by joining
 * arrays. The chosen image comes out as RGBA bytes, which are also sent through the PNG codec and
 * back.
 */
#include "platform/linux/X11/NetWmIcon.h"
#include "platform/Image/PngCodec.h"
#include "platform/linux/X11/InputSourceId.h"
#include "platform/linux/X11/XkbLayoutSource.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune {
namespace {

// Builds one image in that form; a side of 16 gives 2 + 256 = 258 elements. They are unsigned long
// because Xlib delivers 32-bit property items as longs, even where a long has 64 bits.
std::vector<unsigned long> solidIcon(unsigned long side, unsigned long argb) {
    std::vector<unsigned long> data = {side, side};
    data.insert(data.end(), side * side, argb);
    return data;
}

TEST(NetWmIconTest, PicksTheSmallestLargeEnoughImageAndScalesTo64) {
    auto data = solidIcon(16, 0xFFFF0000ul);          // red, too small
    auto blue = solidIcon(128, 0xFF0000FFul);         // blue, the best
    auto green = solidIcon(256, 0xFF00FF00ul);        // green, larger than needed
    // The order becomes 16, 256, 128, so taking the first image, the largest one or the first that
    // is big enough would all give the wrong colour.
    data.insert(data.end(), green.begin(), green.end());
    data.insert(data.end(), blue.begin(), blue.end());
    auto image = NetWmIcon::bestIcon(data, 64);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64u);
    EXPECT_EQ(image->height, 64u);
    EXPECT_EQ(image->pixels[0], 0);
    EXPECT_EQ(image->pixels[2], 255);
    EXPECT_EQ(image->pixels[3], 255);

    // Only a small one: it is scaled up, with straight alpha kept.
    image = NetWmIcon::bestIcon(solidIcon(16, 0x80FF0000ul), 64);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels[0], 255);
    // 0x80 is alpha 128 while red stays 255; premultiplied colour would have brought red down to
    // about 128.
    EXPECT_EQ(image->pixels[3], 128);

    auto png = PngCodec::encode(*image);
    ASSERT_TRUE(png);
    auto back = PngCodec::decode(*png, 1u << 20);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 64u);
    EXPECT_EQ(back->pixels, image->pixels);
}

TEST(NetWmIconTest, HostileHeadersGiveNoIcon) {
    struct Case {
        const char* what;
        std::vector<unsigned long> data;
    };
    // In the overflow case, 0xFFFFFFFF squared is 1 when cut to 32 bits, which matches the single
    // pixel sent. Only a wider product exposes the false size.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"header only", {64, 64}},
        {"claims more pixels than sent", {100000, 100000, 1, 2, 3}},
        {"sides whose product overflows 32 bits", {0xFFFFFFFFul, 0xFFFFFFFFul, 1}},
        {"zero width", {0, 5, 1, 2, 3}},
        {"side over the limit", {2048, 1, 0}},
    };
    for (const auto& c : cases) EXPECT_FALSE(NetWmIcon::bestIcon(c.data, 64)) << c.what;

    // A good image followed by a lying header: the good one is used.
    auto data = solidIcon(32, 0xFF00FF00ul);
    data.insert(data.end(), {5000, 5000, 1});
    EXPECT_TRUE(NetWmIcon::bestIcon(data, 64));
}

TEST(InputSourceIdTest, FamiliarIdsWhereTheyMatchElseXkbNames) {
    struct Case {
        const char* layout;
        const char* variant;
        const char* id;
    };
    // A variant is part of the match: "de" alone has a familiar id, but with "nodeadkeys" it falls
    // back to the XKB form. An empty variant adds no trailing dot.
    const std::vector<Case> cases = {
        {"us", "", "com.apple.keylayout.US"},
        {"de", "", "com.apple.keylayout.German"},
        {"fr", "", "com.apple.keylayout.French"},
        {"gb", "", "com.apple.keylayout.British"},
        {"us", "dvorak", "com.apple.keylayout.Dvorak"},
        {"de", "nodeadkeys", "org.xkb.layout.de.nodeadkeys"},
        {"it", "", "org.xkb.layout.it"},
    };
    for (const auto& c : cases) EXPECT_EQ(InputSourceId::forLayout(c.layout, c.variant), c.id);
}

TEST(XkbLayoutSourceTest, GroupLayoutFromRulesNames) {
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(XkbLayoutSource::groupLayout("us", "", 0), (P{"us", ""}));
    // The group counts from 0 and picks the same position in both lists. The leading comma gives
    // "us" an empty variant, a variant list that is too short counts as empty, and a group past
    // the last layout gives two empty strings.
    EXPECT_EQ(XkbLayoutSource::groupLayout("us,de", ",nodeadkeys", 1), (P{"de", "nodeadkeys"}));
    EXPECT_EQ(XkbLayoutSource::groupLayout("us,de", "", 1), (P{"de", ""}));
    EXPECT_EQ(XkbLayoutSource::groupLayout("us", "", 2), (P{"", ""}));
}

}  // namespace
}  // namespace kestrune
