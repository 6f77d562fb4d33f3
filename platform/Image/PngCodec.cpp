/*
 * Converts between PNG data and 8-bit RGBA pixels with libpng's simplified API. Decoding reads the
 * size with ImageHeader first, so an oversized picture is refused before libpng sees it; encoding
 * drops the alpha channel when the picture reports itself opaque. Each path that has begun using a
 * png_image frees it before leaving.
 */
#include "platform/Image/PngCodec.h"

#include "platform/Image/ImageHeader.h"

#include <png.h>

#include <cstring>

namespace kestrune {

std::optional<RgbaImage> PngCodec::decode(std::span<const uint8_t> data, uint64_t maxPixels) {
    const auto header = ImageHeader::readPng(data);
    if (!header || header->pixelCount() > maxPixels) return std::nullopt;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        png_image_free(&image);
        return std::nullopt;
    }
    // The pixel limit was checked against our own header reading, so libpng has to agree on the
    // size before memory is reserved from it.
    if (image.width != header->width || image.height != header->height) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(out.pixelCount() * 4);
    // A row stride of 0 means tightly packed rows, width * 4 bytes each, which matches the
    // buffer's size.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    png_image_free(&image);
    return out;
}

std::optional<std::vector<uint8_t>> PngCodec::encode(const RgbaImage& image) {
    // libpng gets no buffer length for the pixels, so a vector shorter than width * height * 4
    // would be read past its end.
    if (image.width == 0 || image.height == 0 || image.pixels.size() != image.pixelCount() * 4) return std::nullopt;
    const bool opaque = image.opaque();
    std::vector<uint8_t> rgb;
    const uint8_t* pixels = image.pixels.data();
    if (opaque) {
        rgb.resize(image.pixelCount() * 3);
        for (std::size_t i = 0, j = 0; i < image.pixels.size(); i += 4, j += 3) {
            rgb[j] = image.pixels[i];
            rgb[j + 1] = image.pixels[i + 1];
            rgb[j + 2] = image.pixels[i + 2];
        }
        pixels = rgb.data();
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // This first pass only measures the encoded size; the second one writes into a buffer of that
    // size.
    if (!png_image_write_get_memory_size(png, size, 0, pixels, 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels, 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    png_image_free(&png);
    // The write call stores the number of bytes it used in size.
    out.resize(size);
    return out;
}

}  // namespace kestrune
