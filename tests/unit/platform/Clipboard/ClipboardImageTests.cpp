/*
 * Feeds intact, damaged and falsely declared pictures to the clipboard image code and checks which
 * ones it lets through. Incoming Base64 is either accepted or refused as it stands, while
 * normalizing may also shrink a picture and encode it again. Noise serves as content because it
 * hardly compresses, so the pixel dimensions push the encoded size to the wanted side of the byte
 * limit. Size assertions on the inputs come first, so that each case is known to take the intended
 * path.
 */
#include "platform/Clipboard/ClipboardImage.h"
#include "platform/Crypto/Base64.h"
#include "platform/Image/ImageHeader.h"
#include "platform/Image/JpegCodec.h"
#include "platform/Image/PngCodec.h"
#include "tests/fixtures/env/TestImages.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using testing::corruptPng;
using testing::noiseJpeg;
using testing::noisePng;
using testing::pngDeclaring;
using Kind = ClipboardImage::Kind;

// Takes ints so that hex values above 127 and character literals can share one list without
// narrowing errors.
std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// A PNG needs its first four bytes and a JPEG its first three; a shorter prefix, or a last byte
// that differs, gives no kind at all.
TEST(ClipboardImageTest, SniffsByTheFirstBytes) {
    const struct {
        std::vector<uint8_t> data;
        std::optional<Kind> kind;
    } cases[] = {
        {bytes({0x89, 0x50, 0x4E, 0x47}), Kind::png},
        {bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A}), Kind::png},
        {bytes({0x89, 0x50, 0x4E}), std::nullopt},
        {bytes({0xFF, 0xD8, 0xFF}), Kind::jpeg},
        {bytes({0xFF, 0xD8, 0xFE}), std::nullopt},
        {bytes({'B', 'M', 0, 0}), std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ClipboardImage::sniff(c.data), c.kind);
}

TEST(ClipboardImageTest, ReadsTheDeclaredSizeWithoutDecoding) {
    auto header = ImageHeader::read(pngDeclaring(40000, 25000));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->pixelCount(), 1'000'000'000u);

    auto jpeg = noiseJpeg(320, 200);
    ASSERT_FALSE(jpeg.empty());
    header = ImageHeader::read(jpeg);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 320u);
    EXPECT_EQ(header->height, 200u);

    auto broken = pngDeclaring(10, 10);
    // Byte 18 lies in the width field, after the 8-byte signature, 4-byte chunk length and 4-byte
    // type. The flip turns a width of 10 (00 00 00 0A) into 266 (00 00 01 0A), a plausible size
    // that only the checksum gives away.
    broken[18] ^= 0x01;  // the checksum no longer matches
    EXPECT_FALSE(ImageHeader::read(broken));
    // Start and end markers with no frame header between them, so there is no size to read.
    EXPECT_FALSE(ImageHeader::read(bytes({0xFF, 0xD8, 0xFF, 0xD9})));
}

TEST(ClipboardImageTest, DecodeIncomingKeepsTheLimits) {
    const auto png = noisePng(16, 16);
    const auto jpeg = noiseJpeg(64, 64);
    ASSERT_FALSE(jpeg.empty());
    const std::string tooLong(ClipboardImage::maxBase64Length + 1, 'A');
    const std::string longest(ClipboardImage::maxBase64Length, 'A');
    std::vector<uint8_t> big = png;
    // Zeros after a complete PNG leave its signature and header readable, so the row tests the
    // byte limit and not the format.
    big.resize(ClipboardImage::maxBytes + 1, 0);
    const struct {
        const char* name;
        Kind kind;
        std::string b64;
        bool accepted;
    } cases[] = {
        {"a PNG", Kind::png, base64::encode(png), true},
        {"a JPEG", Kind::jpeg, base64::encode(jpeg), true},
        {"JPEG bytes declared PNG", Kind::png, base64::encode(jpeg), false},
        {"PNG bytes declared JPEG", Kind::jpeg, base64::encode(png), false},
        {"text one over the limit", Kind::png, tooLong, false},
        {"text at the limit but too many bytes", Kind::png, longest, false},
        {"more than 2 MiB", Kind::png, base64::encode(big), false},
        {"not Base64", Kind::png, "iVBOR w0K", false},
        {"a billion pixels", Kind::png, base64::encode(pngDeclaring(40000, 25000)), false},
        {"a broken header", Kind::png, base64::encode(bytes({0x89, 0x50, 0x4E, 0x47, 1, 2, 3})), false},
    };
    for (const auto& c : cases) {
        auto image = ClipboardImage::decodeIncoming(c.kind, c.b64);
        EXPECT_EQ(image.has_value(), c.accepted) << c.name;
        if (image) {
            EXPECT_EQ(image->kind, c.kind) << c.name;
        }
    }
}

TEST(ClipboardImageTest, PicturesThatFitPassUnchanged) {
    const auto png = noisePng(300, 200);
    auto image = ClipboardImage::normalizing(png);
    ASSERT_TRUE(image);
    // Comparing the bytes as well as the kind shows that a picture within the limits is not
    // encoded again.
    EXPECT_EQ(*image, (ClipboardImage{Kind::png, png}));

    const auto jpeg = noiseJpeg(1200, 900);
    ASSERT_GT(jpeg.size(), 500'000u);
    ASSERT_LE(jpeg.size(), ClipboardImage::maxBytes);
    image = ClipboardImage::normalizing(jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(*image, (ClipboardImage{Kind::jpeg, jpeg}));
}

TEST(ClipboardImageTest, LargePicturesAreReencodedAsPngDownTheLadder) {
    // 1400 x 1000 noise is about 4 MB as PNG; 768 is the first rung under 2 MiB (1024 x 731 is 2.2 MB).
    const auto png = noisePng(1400, 1000);
    ASSERT_GT(png.size(), ClipboardImage::maxBytes);
    auto image = ClipboardImage::normalizing(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->kind, Kind::png);
    EXPECT_LE(image->data.size(), ClipboardImage::maxBytes);
    // Decoded again because the chosen rung shows only in the pixel dimensions, not in the byte
    // size.
    auto decoded = PngCodec::decode(image->data, ClipboardImage::maxPixels);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->longestSide(), 768u);
    // The aspect ratio is kept and rounded: 1000 * 768 / 1400 = 548.6, which gives 549.
    EXPECT_EQ(decoded->height, 549u);

    // A large JPEG becomes a PNG too.
    const auto jpeg = noiseJpeg(2400, 1800);
    ASSERT_GT(jpeg.size(), ClipboardImage::maxBytes);
    image = ClipboardImage::normalizing(jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->kind, Kind::png);
    EXPECT_LE(image->data.size(), ClipboardImage::maxBytes);
}

TEST(ClipboardImageTest, UndecodableOrHugePicturesAreRefused) {
    EXPECT_FALSE(ClipboardImage::normalizing(pngDeclaring(40000, 25000)));  // small, but a billion pixels
    EXPECT_FALSE(ClipboardImage::normalizing(corruptPng(3'000'000)));       // must be decoded, cannot be
    auto jpeg = noiseJpeg(2400, 1800);
    jpeg.resize(jpeg.size() / 2);  // cut short: libjpeg warns and fills in, never ends the process
    auto truncated = ClipboardImage::normalizing(jpeg);
    // Either outcome is allowed for a truncated JPEG; if a picture does come back, it still has to
    // respect the byte limit.
    if (truncated) {
        EXPECT_LE(truncated->data.size(), ClipboardImage::maxBytes);
    }
    EXPECT_FALSE(ClipboardImage::normalizing(std::vector<uint8_t>(3'000'000, 'B')));
    EXPECT_FALSE(PngCodec::decode(corruptPng(1000), ClipboardImage::maxPixels));
    // An APP0 segment of length 4 (two length bytes, two of data) and then the end marker:
    // well-formed segments, but no image, so decoding has to fail by returning nothing.
    EXPECT_FALSE(JpegCodec::decode(bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xD9}), ClipboardImage::maxPixels));
}

}  // namespace
}  // namespace kestrune
