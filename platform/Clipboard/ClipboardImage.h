#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// One clipboard picture, PNG or JPEG, at most maxBytes.
struct ClipboardImage {
    enum class Kind { png, jpeg };
    static constexpr std::size_t maxBytes = 2'097'152;
    // The longest Base64 text of an incoming picture: the encoded length of maxBytes, plus four.
    static constexpr std::size_t maxBase64Length = 2'796'208;
    // The largest picture, in pixels, whose header is accepted or which is ever decoded.
    static constexpr uint64_t maxPixels = 64'000'000;
    // Longest sides tried, in order, after the full size, when a picture must be made smaller.
    static constexpr uint32_t ladder[] = {4096, 3072, 2048, 1536, 1024, 768};

    Kind kind = Kind::png;
    std::vector<uint8_t> data;

    bool operator==(const ClipboardImage&) const = default;

    // "imagePng" / "imageJpeg": the kind's name on the wire.
    static std::string_view wireName(Kind kind);
    static std::optional<Kind> kindNamed(std::string_view wireName);

    // The kind the bytes begin like, or nothing.
    static std::optional<Kind> sniff(std::span<const uint8_t> data);
    // Any PNG or JPEG bytes as a picture of at most maxBytes: unchanged when they already fit, else
    // re-encoded as PNG at the first size of the ladder that fits. Nothing when the picture cannot be
    // decoded, declares more than maxPixels, or does not fit even at the smallest size.
    static std::optional<ClipboardImage> normalizing(std::vector<uint8_t> data);
    // A phone's picture: Base64 text of at most maxBase64Length, decoding to at most maxBytes of the
    // declared kind, whose header declares at most maxPixels. Nothing otherwise.
    static std::optional<ClipboardImage> decodeIncoming(Kind kind, std::string_view b64);
};

}  // namespace kestrune
