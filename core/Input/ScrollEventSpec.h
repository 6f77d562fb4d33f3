#pragma once

#include <cstdint>

namespace kestrune {

// The phase numbers written into scroll events.
namespace ScrollPhaseCode {
inline constexpr int64_t began = 1;
inline constexpr int64_t changed = 2;
inline constexpr int64_t ended = 4;
inline constexpr int64_t momentumBegin = 1;
inline constexpr int64_t momentumContinue = 2;
inline constexpr int64_t momentumEnd = 3;
}  // namespace ScrollPhaseCode

// One planned scroll-wheel event.
struct ScrollEventSpec {
    int32_t wheelY = 0;       // vertical whole steps (first wheel)
    int32_t wheelX = 0;       // horizontal whole steps (second wheel)
    uint32_t units = 1;       // 0 pixels, 1 lines
    bool continuous = false;  // pixel scrolling, trackpad-like
    int64_t phase = 0;
    int64_t momentumPhase = 0;
    bool operator==(const ScrollEventSpec&) const = default;
};

}  // namespace kestrune
