/*
 * Decodes a JPEG in memory to RGBA rows with libjpeg. The library reports fatal errors through a
 * callback that must not return, so the callback jumps back into the decoding function, which
 * releases the decoder and reports failure. The public method owns the picture and drops it, half
 * filled or not, when that happens.
 */
#include "platform/Image/JpegCodec.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace kestrune {

namespace {

// libjpeg's default error handler ends the process; this one jumps back to the decoder instead.
struct ErrorManager {
    // Must stay the first member: libjpeg keeps a pointer to it, and jumpBack casts that pointer
    // back to the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void jumpBack(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(manager->jump, 1);
}

// Warnings are swallowed here and do not stop decoding, so data with damage libjpeg can work
// around still gives a picture.
void dropMessage(j_common_ptr, int) {}

// Everything with a destructor lives outside the function that calls setjmp.
bool decodeInto(std::span<const uint8_t> data, uint64_t maxPixels, RgbaImage& out) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jumpBack;
    errors.base.emit_message = dropMessage;
    // Set before the first library call that can fail; an error in any later call lands here with
    // a nonzero result.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        static_cast<uint64_t>(info.image_width) * info.image_height > maxPixels || info.image_width == 0 ||
        info.image_height == 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Set after the header is read, which fills in the defaults, and before decompression starts,
    // which fixes the output format. The alpha bytes come out as 255.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    out.width = info.output_width;
    out.height = info.output_height;
    out.pixels.resize(out.pixelCount() * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

std::optional<RgbaImage> JpegCodec::decode(std::span<const uint8_t> data, uint64_t maxPixels) {
    if (data.size() < 4) return std::nullopt;
    RgbaImage out;
    if (!decodeInto(data, maxPixels, out)) return std::nullopt;
    return out;
}

}  // namespace kestrune
