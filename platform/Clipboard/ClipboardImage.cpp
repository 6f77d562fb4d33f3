#include "platform/Clipboard/ClipboardImage.h"

#include "platform/Crypto/Base64.h"
#include "platform/Image/ImageHeader.h"
#include "platform/Image/JpegCodec.h"
#include "platform/Image/PngCodec.h"

namespace kestrune {

namespace {

// A picture whose header is unreadable or declares more pixels than anything here decodes is refused
// even when it is passed through unchanged: whoever pastes it would have to decode it.
bool headerAcceptable(std::span<const uint8_t> data) {
    const auto header = ImageHeader::read(data);
    return header && header->pixelCount() <= ClipboardImage::maxPixels;
}

}  // namespace

std::string_view ClipboardImage::wireName(Kind kind) { return kind == Kind::jpeg ? "imageJpeg" : "imagePng"; }

std::optional<ClipboardImage::Kind> ClipboardImage::kindNamed(std::string_view wireName) {
    if (wireName == "imagePng") return Kind::png;
    if (wireName == "imageJpeg") return Kind::jpeg;
    return std::nullopt;
}

std::optional<ClipboardImage::Kind> ClipboardImage::sniff(std::span<const uint8_t> data) {
    if (data.size() >= 4 && data[0] == 0x89 && data[1] == 0x50 && data[2] == 0x4E && data[3] == 0x47) return Kind::png;
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return Kind::jpeg;
    return std::nullopt;
}

std::optional<ClipboardImage> ClipboardImage::normalizing(std::vector<uint8_t> data) {
    const auto kind = sniff(data);
    if (!kind || !headerAcceptable(data)) return std::nullopt;
    if (data.size() <= maxBytes) return ClipboardImage{*kind, std::move(data)};

    const auto image = *kind == Kind::png ? PngCodec::decode(data, maxPixels) : JpegCodec::decode(data, maxPixels);
    if (!image) return std::nullopt;
    auto fits = [](const RgbaImage& picture) -> std::optional<ClipboardImage> {
        auto png = PngCodec::encode(picture);
        if (!png || png->size() > maxBytes) return std::nullopt;
        return ClipboardImage{Kind::png, std::move(*png)};
    };
    if (auto full = fits(*image)) return full;
    for (const uint32_t side : ladder) {
        // A size the picture already fits in gives the full picture again, which did not fit.
        if (image->longestSide() <= side) continue;
        if (auto smaller = fits(image->fittedInto(side))) return smaller;
    }
    return std::nullopt;
}

std::optional<ClipboardImage> ClipboardImage::decodeIncoming(Kind kind, std::string_view b64) {
    if (b64.size() > maxBase64Length) return std::nullopt;
    auto bytes = base64::decode(b64);
    if (!bytes || bytes->size() > maxBytes) return std::nullopt;
    if (sniff(*bytes) != kind || !headerAcceptable(*bytes)) return std::nullopt;
    return ClipboardImage{kind, std::move(*bytes)};
}

}  // namespace kestrune
