/*
 * Finds the declared picture size in the leading bytes of a PNG or JPEG. The general reader picks
 * a format by its first bytes and hands the same data to that format's reader, which checks the
 * start again because it can also be called directly. Each offset is held against the data's size
 * before it is read, and a failed check gives nothing.
 */
#include "platform/Image/ImageHeader.h"

#include <array>

namespace kestrune {

namespace {

uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint16_t bigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The CRC-32 that PNG chunks carry (ISO 3309, reflected, polynomial 0xEDB88320).
uint32_t chunkCrc(const uint8_t* p, std::size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= p[i];
        // The subtraction makes a mask: all ones when the low bit is set, zero otherwise, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

constexpr std::array<uint8_t, 8> pngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

std::optional<ImageHeader> ImageHeader::read(std::span<const uint8_t> data) {
    if (data.size() >= 4 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') return readPng(data);
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return readJpeg(data);
    return std::nullopt;
}

std::optional<ImageHeader> ImageHeader::readPng(std::span<const uint8_t> data) {
    // Signature, then the IHDR chunk: length 13, type, width, height, five one-byte fields, CRC.
    constexpr std::size_t ihdrEnd = 8 + 4 + 4 + 13 + 4;
    if (data.size() < ihdrEnd) return std::nullopt;
    for (std::size_t i = 0; i < pngSignature.size(); ++i) {
        if (data[i] != pngSignature[i]) return std::nullopt;
    }
    const uint8_t* chunk = data.data() + 8;
    if (bigEndian32(chunk) != 13 || chunk[4] != 'I' || chunk[5] != 'H' || chunk[6] != 'D' || chunk[7] != 'R')
        return std::nullopt;
    // The CRC covers the chunk's type and its 13 data bytes but not the length field: file bytes
    // 12 to 28, with the stored value at 29.
    if (chunkCrc(chunk + 4, 4 + 13) != bigEndian32(chunk + 8 + 13)) return std::nullopt;
    ImageHeader header{bigEndian32(chunk + 8), bigEndian32(chunk + 12)};
    // PNG sizes are at most 2^31 - 1 each.
    if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFFu || header.height > 0x7FFFFFFFu)
        return std::nullopt;
    return header;
}

std::optional<ImageHeader> ImageHeader::readJpeg(std::span<const uint8_t> data) {
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
    std::size_t at = 2;
    // Walk the marker segments up to the first start of frame (SOF0..SOF15 but DHT, JPG and DAC).
    while (at + 4 <= data.size()) {
        if (data[at] != 0xFF) return std::nullopt;
        const uint8_t marker = data[at + 1];
        // Extra 0xFF bytes may stand before a marker; stepping by one lets the last of them act as
        // the marker's prefix.
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end of image or scan before a frame
        const uint16_t length = bigEndian16(&data[at + 2]);
        // The length counts its own two bytes but not the marker's two, so less than 2 is
        // malformed. A segment at 2 with length 16 ends at 2 + 2 + 16 = 20, where the next marker
        // is expected.
        if (length < 2 || at + 2 + length > data.size()) return std::nullopt;
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            // Seven bytes cover the length, the sample precision, the height and the width, so the
            // reads up to at + 8 stay inside the segment. Height comes before width in the file.
            if (length < 7) return std::nullopt;
            ImageHeader header{bigEndian16(&data[at + 7]), bigEndian16(&data[at + 5])};
            if (header.width == 0 || header.height == 0) return std::nullopt;
            return header;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace kestrune
