#pragma once

#include "platform/Video/CursorSource.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrune {

// Which of the phone's standard cursors is showing: "arrow", "ibeam", "crosshair", "pointingHand",
// "openHand", "closedHand" or "resize". The desktop's cursor name decides when it is one the table
// knows; otherwise the cursor's hot spot and size pick the known reference cursors that share them, and
// among references with different names the closest 16 x 16 alpha mask wins. Anything else is "arrow".
// Not thread-safe: one classifier per emitter.
class CursorShapeClassifier {
public:
    using AlphaMask = std::array<uint8_t, 256>;

    // Hot spot and image size in points.
    struct Fingerprint {
        int hotX = 0;
        int hotY = 0;
        int w = 0;
        int h = 0;
        bool operator==(const Fingerprint&) const = default;
    };

    // A reference cursor: the shape name it stands for, its fingerprint and its alpha mask.
    struct Known {
        std::string_view name;
        Fingerprint fingerprint;
        std::optional<AlphaMask> mask;  // a reference without a mask is infinitely far from every cursor
    };

    // The reference cursors, in table order: the standard cursors of the X cursor font.
    static const std::vector<Known>& knownCursors();

    CursorShapeClassifier();
    explicit CursorShapeClassifier(std::vector<Known> known);

    // The shape for a desktop cursor name ("xterm", "pointer", "sb_h_double_arrow"...), or nothing when the
    // name is empty or unknown. The view refers to static storage.
    static std::optional<std::string_view> shapeForName(std::string_view cursorName);

    // The shape of this cursor; "arrow" for nullptr. The view refers to static storage.
    std::string_view currentShape(const CursorImage* cursor);

    static Fingerprint fingerprint(const CursorImage& cursor);

    // The cursor's alpha coverage scaled to 16 x 16 (area average), row by row from the top; nothing for an
    // empty or malformed image.
    static std::optional<AlphaMask> alphaMask(const CursorImage& cursor);

    // The sum of absolute differences of two masks.
    static int distance(const AlphaMask& a, const AlphaMask& b);

private:
    struct FingerprintHash {
        std::size_t operator()(const Fingerprint& f) const noexcept;
    };
    std::string_view classify(const CursorImage& cursor);

    std::vector<Known> known_;
    std::unordered_map<Fingerprint, std::vector<std::size_t>, FingerprintHash> table_;  // built on first use
    bool tableBuilt_ = false;
    // The serial of the last cursor classified, so that a cursor that did not change costs nothing.
    uint64_t lastSerial_ = 0;
    std::string_view lastShape_;
};

}  // namespace kestrune
