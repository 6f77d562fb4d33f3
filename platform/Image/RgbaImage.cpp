/*
 * Converts between raw RGBA pixels and PNG bytes through two separate libpng interfaces. Encoding
 * uses the row-based write API, with a callback that collects the output in a vector and setjmp
 * for errors. Decoding uses the simplified png_image API, which reports errors by return value and
 * works in two steps: header first, pixels after the size check.
 */
#include "platform/Image/RgbaImage.h"

#include <png.h>

namespace kestrune {

namespace {

void appendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

// libpng reports errors by longjmp back into the encoder; warnings are dropped.
void warnNothing(png_structp, png_const_charp) {}

}  // namespace

std::vector<std::uint8_t> RgbaImage::png() const {
    std::vector<std::uint8_t> out;
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, warnNothing);
    if (png == nullptr) return out;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return out;
    }
    // An error can strike after the callback has appended some bytes, so out is emptied: callers
    // take an empty vector as the failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out.clear();
        return out;
    }
    png_set_write_fn(png, &out, appendToVector, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const auto stride = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels.data() + static_cast<std::size_t>(y) * stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::optional<RgbaImage> RgbaImage::fromPng(std::span<const std::uint8_t> data, int maxSide) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return std::nullopt;
    // Only the header has been read so far, so an oversized picture is turned away before memory
    // for its pixels is allocated.
    if (image.width == 0 || image.height == 0 || image.width > static_cast<png_uint_32>(maxSide) ||
        image.height > static_cast<png_uint_32>(maxSide)) {
        png_image_free(&image);
        return std::nullopt;
    }
    // Must be set between the two read steps: libpng converts palette, grey or 16-bit input to
    // this format, and PNG_IMAGE_SIZE counts with it. A 100 x 50 picture needs 100 * 50 * 4 =
    // 20000 bytes.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // Row stride 0 means rows without padding, top row first. No background colour is needed
    // because the alpha channel is kept.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

}  // namespace kestrune
