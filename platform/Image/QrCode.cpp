/*
 * Draws text as a QR picture and stores that picture as PNG. render asks libqrencode for the
 * module matrix and paints the dark modules as square blocks into an image that starts out light.
 * png hands the image to libpng row by row, whose write callback appends to a vector, and writePng
 * puts those bytes in a file. Failures come back as no value, an empty vector or false.
 */
#include "platform/Image/QrCode.h"

#include <png.h>
#include <qrencode.h>

#include <cstdio>
#include <memory>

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

std::vector<std::uint8_t> QrImage::png() const {
    std::vector<std::uint8_t> out;
    // The product is taken in size_t so that a large size cannot overflow int. The row pointers
    // computed below rely on this check to stay inside pixels.
    if (size <= 0 || pixels.size() != static_cast<size_t>(size) * static_cast<size_t>(size)) return out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, warnNothing);
    if (png == nullptr) return out;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return out;
    }
    // setjmp gives 0 when called and non-zero when libpng jumps back after an error. It has to
    // come before the writing calls, which report their errors only by that jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendToVector, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(size)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool QrImage::writePng(const std::string& path) const {
    auto bytes = png();
    if (bytes.empty()) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return false;
    // Flushing here makes a late write error, such as a full disk, count as a failure; the result
    // of the fclose run by unique_ptr is dropped.
    return std::fflush(file.get()) == 0;
}

namespace QrCode {

std::optional<QrImage> render(std::string_view text, int scale, int quietZone) {
    if (scale < 1 || scale > 64 || quietZone < 0 || quietZone > 16) return std::nullopt;
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        QRcode_free);
    // A null code covers text that is empty or too long for the largest symbol; version 0 above
    // lets libqrencode pick the smallest that fits.
    if (!code || code->width <= 0) return std::nullopt;

    QrImage image;
    image.modules = code->width;
    image.scale = scale;
    image.quietZone = quietZone;
    // For example 21 modules with a quiet zone of 4 at scale 8 give (21 + 8) * 8 = 232 pixels per
    // side.
    image.size = (code->width + 2 * quietZone) * scale;
    image.pixels.assign(static_cast<size_t>(image.size) * static_cast<size_t>(image.size), 255);
    for (int my = 0; my < code->width; ++my) {
        for (int mx = 0; mx < code->width; ++mx) {
            // Bit 0 of each libqrencode byte says whether the module is dark.
            if ((code->data[my * code->width + mx] & 1) == 0) continue;
            // With quiet zone 4 and scale 8, module 0 covers pixels 32 to 39 and module 1 starts
            // at 40.
            int x0 = (mx + quietZone) * scale;
            int y0 = (my + quietZone) * scale;
            for (int y = y0; y < y0 + scale; ++y) {
                auto* row = image.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.size);
                std::fill(row + x0, row + x0 + scale, std::uint8_t{0});
            }
        }
    }
    return image;
}

}  // namespace QrCode

}  // namespace kestrune
