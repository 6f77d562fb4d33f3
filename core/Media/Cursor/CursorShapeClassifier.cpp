/*
 * Names the shape of a cursor image in up to three steps: by the cursor's name, by references with
 * the same hot spot and size, and by comparing alpha masks when those references disagree.
 * currentShape() is the way in and remembers the last serial; classify() does the work and builds
 * the index of references when a cursor first needs it. The views handed out point at the string
 * constants below, so they outlive the classifier.
 */
#include "core/Media/Cursor/CursorShapeClassifier.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kestrune {

namespace {

constexpr std::string_view arrow = "arrow";
constexpr std::string_view ibeam = "ibeam";
constexpr std::string_view crosshair = "crosshair";
constexpr std::string_view pointingHand = "pointingHand";
constexpr std::string_view openHand = "openHand";
constexpr std::string_view closedHand = "closedHand";
constexpr std::string_view resize = "resize";

struct NamedShape {
    std::string_view cursorName;
    std::string_view shape;
};

// Cursor names of the X cursor font and of the freedesktop cursor themes (CSS names), lowercase.
constexpr NamedShape namedShapes[] = {
    {"left_ptr", arrow}, {"default", arrow}, {"arrow", arrow}, {"top_left_arrow", arrow}, {"left_arrow", arrow},
    {"xterm", ibeam}, {"text", ibeam}, {"ibeam", ibeam}, {"vertical-text", ibeam},
    {"crosshair", crosshair}, {"cross", crosshair}, {"tcross", crosshair}, {"cross_reverse", crosshair},
    {"hand1", pointingHand}, {"hand2", pointingHand}, {"hand", pointingHand}, {"pointer", pointingHand},
    {"pointing_hand", pointingHand},
    {"openhand", openHand}, {"grab", openHand},
    {"closedhand", closedHand}, {"grabbing", closedHand},
    {"sb_h_double_arrow", resize}, {"sb_v_double_arrow", resize}, {"h_double_arrow", resize},
    {"v_double_arrow", resize}, {"double_arrow", resize}, {"ew-resize", resize}, {"ns-resize", resize},
    {"col-resize", resize}, {"row-resize", resize}, {"e-resize", resize}, {"w-resize", resize},
    {"n-resize", resize}, {"s-resize", resize}, {"left_side", resize}, {"right_side", resize},
    {"top_side", resize}, {"bottom_side", resize}, {"size_hor", resize}, {"size_ver", resize},
    {"split_h", resize}, {"split_v", resize}, {"nw-resize", resize}, {"ne-resize", resize},
    {"sw-resize", resize}, {"se-resize", resize}, {"nwse-resize", resize}, {"nesw-resize", resize},
    {"top_left_corner", resize}, {"top_right_corner", resize}, {"bottom_left_corner", resize},
    {"bottom_right_corner", resize}, {"size_fdiag", resize}, {"size_bdiag", resize},
};

// Swaps a name for the equal constant of this file, so that the result no longer depends on the
// caller's storage. An unknown name becomes arrow.
std::string_view canonical(std::string_view name) {
    for (std::string_view s : {arrow, ibeam, crosshair, pointingHand, openHand, closedHand, resize}) {
        if (s == name) return s;
    }
    return arrow;
}

// Folds only ASCII letters, and only in the first argument; the second must already be lowercase.
// The locale plays no part.
bool equalsLowercase(std::string_view name, std::string_view lower) {
    if (name.size() != lower.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

// Multiplying between the fields makes their order count, so that 16 x 24 and 24 x 16 images tend
// to land apart. Negative values wrap on conversion to an unsigned type, which is well defined.
std::size_t CursorShapeClassifier::FingerprintHash::operator()(const Fingerprint& f) const noexcept {
    std::size_t h = static_cast<std::size_t>(f.hotX);
    h = h * 1000003u ^ static_cast<std::size_t>(f.hotY);
    h = h * 1000003u ^ static_cast<std::size_t>(f.w);
    h = h * 1000003u ^ static_cast<std::size_t>(f.h);
    return h;
}

CursorShapeClassifier::CursorShapeClassifier() : CursorShapeClassifier(knownCursors()) {}

// Names are replaced here once, so classify() can return them without checking them again.
CursorShapeClassifier::CursorShapeClassifier(std::vector<Known> known) : known_(std::move(known)) {
    for (auto& k : known_) k.name = canonical(k.name);
}

std::optional<std::string_view> CursorShapeClassifier::shapeForName(std::string_view cursorName) {
    if (cursorName.empty()) return std::nullopt;
    for (const auto& entry : namedShapes) {
        if (equalsLowercase(cursorName, entry.cursorName)) return entry.shape;
    }
    return std::nullopt;
}

CursorShapeClassifier::Fingerprint CursorShapeClassifier::fingerprint(const CursorImage& cursor) {
    // Points are whole pixels here; a scaled desktop would divide and round half away from zero.
    return Fingerprint{cursor.hotX, cursor.hotY, cursor.width, cursor.height};
}

std::optional<CursorShapeClassifier::AlphaMask> CursorShapeClassifier::alphaMask(const CursorImage& cursor) {
    const int w = cursor.width;
    const int h = cursor.height;
    // The pixel count must match exactly, because the loops below index the array by width and
    // height alone.
    if (w <= 0 || h <= 0 || cursor.argb.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {
        return std::nullopt;
    }
    AlphaMask mask{};
    // The size of one mask cell in image pixels, which need not be whole. At a width of 24 it is
    // 1.5, so cell 0 takes all of pixel 0 and half of pixel 1; at a width of 8 it is 0.5 and two
    // cells share a pixel.
    const double sx = w / 16.0;
    const double sy = h / 16.0;
    for (int oy = 0; oy < 16; ++oy) {
        const double y0 = oy * sy, y1 = (oy + 1) * sy;
        for (int ox = 0; ox < 16; ++ox) {
            const double x0 = ox * sx, x1 = (ox + 1) * sx;
            double sum = 0;
            // Starts at the pixel row that contains the cell's upper edge. The test against h
            // keeps the index inside the image should rounding push the last cell's edge past it.
            for (int y = static_cast<int>(y0); y < h && y < y1; ++y) {
                const double wy = std::min(y1, y + 1.0) - std::max(y0, static_cast<double>(y));
                if (wy <= 0) continue;
                for (int x = static_cast<int>(x0); x < w && x < x1; ++x) {
                    const double wx = std::min(x1, x + 1.0) - std::max(x0, static_cast<double>(x));
                    if (wx <= 0) continue;
                    // Alpha is the top byte of the pixel; the colour bytes are shifted out.
                    const uint32_t alpha = cursor.argb[static_cast<std::size_t>(y) * w + x] >> 24;
                    sum += alpha * wx * wy;
                }
            }
            // Dividing by the cell's area turns the weighted sum into an average. In a 24 x 24
            // image with only pixel column 0 opaque, cell 0 sums to 255 * 1 * 1.5 = 382.5, and
            // 382.5 / 2.25 gives 170.
            const double value = sum / (sx * sy);
            mask[static_cast<std::size_t>(oy) * 16 + ox] =
                static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
        }
    }
    return mask;
}

// The largest possible sum is 256 * 255 = 65280, which fits an int easily.
int CursorShapeClassifier::distance(const AlphaMask& a, const AlphaMask& b) {
    int sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum;
}

std::string_view CursorShapeClassifier::currentShape(const CursorImage* cursor) {
    if (!cursor) return arrow;
    // Serial 0 never counts as a match. Otherwise the initial lastSerial_ of 0 would return
    // lastShape_ while it is still empty.
    if (cursor->serial != 0 && cursor->serial == lastSerial_) return lastShape_;
    const std::string_view shape = classify(*cursor);
    lastSerial_ = cursor->serial;
    lastShape_ = shape;
    return shape;
}

std::string_view CursorShapeClassifier::classify(const CursorImage& cursor) {
    // A known name settles the shape without reading the image or building the table.
    if (auto named = shapeForName(cursor.name)) return *named;

    if (!tableBuilt_) {
        // Stores indexes in the order of known_, so the front of each list is the earliest
        // reference with that fingerprint. Building once is enough, since known_ does not change
        // after construction.
        for (std::size_t i = 0; i < known_.size(); ++i) table_[known_[i].fingerprint].push_back(i);
        tableBuilt_ = true;
    }
    const auto found = table_.find(fingerprint(cursor));
    if (found == table_.end() || found->second.empty()) return arrow;
    const auto& candidates = found->second;

    const std::string_view first = known_[candidates.front()].name;
    // When the candidates agree on the name, the mask cannot change the answer, so its cost is
    // avoided.
    const bool allSame = std::all_of(candidates.begin(), candidates.end(),
                                     [&](std::size_t i) { return known_[i].name == first; });
    if (allSame) return first;

    const auto mask = alphaMask(cursor);
    // An image without a usable mask falls back to the earliest candidate.
    if (!mask) return first;
    constexpr long infinite = std::numeric_limits<long>::max();
    auto distanceTo = [&](const Known& k) -> long { return k.mask ? distance(*mask, *k.mask) : infinite; };
    std::size_t best = candidates.front();
    long bestDistance = distanceTo(known_[best]);
    for (std::size_t n = 1; n < candidates.size(); ++n) {
        const long d = distanceTo(known_[candidates[n]]);
        // The strict comparison keeps the earlier candidate on a tie: distances of 400, 250 and
        // 250 pick the second. If no candidate has a mask, the first one stays.
        if (d < bestDistance) {
            best = candidates[n];
            bestDistance = d;
        }
    }
    return known_[best].name;
}

const std::vector<CursorShapeClassifier::Known>& CursorShapeClassifier::knownCursors() {
    // Filled once, on first use, by the statements included into the lambda, where list is in
    // scope. Each default-constructed classifier then works on its own copy.
    static const std::vector<Known> known = [] {
        std::vector<Known> list;
#include "core/Media/Cursor/CursorShapeReferences.inc"
        return list;
    }();
    return known;
}

}  // namespace kestrune
