/*
 * Smooths busy and calm samples into a pressure value and steps the bitrate between a floor and
 * the base rate. The constructor fixes both limits; each update moves the average first, then
 * tests for a cut before a raise. Both share one last-change time, so a cut also delays the next
 * raise.
 */
#include "core/Media/Video/BitrateController.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune {

namespace {

// The integer part of a product, kept inside the range of the type.
std::int64_t integerPart(double value) {
    // Converting a double outside the int64 range is undefined, so values are capped just inside
    // it and NaN becomes 0.
    constexpr double top = 9.0e18;
    if (!(value > -top)) return value != value ? 0 : -static_cast<std::int64_t>(top);
    if (value > top) return static_cast<std::int64_t>(top);
    return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace

BitrateController::BitrateController() : BitrateController(8000, Tuning()) {}

BitrateController::BitrateController(std::int64_t baseKbps) : BitrateController(baseKbps, Tuning()) {}

BitrateController::BitrateController(std::int64_t baseKbps, Tuning tuning_) : tuning(tuning_) {
    baseKbps_ = baseKbps < 1 ? 1 : baseKbps;
    // With the default tuning, base 8000 gives max(500, 1600) = 1600, while base 300 gives 300 and
    // leaves no room for cuts.
    floorKbps_ = std::min(baseKbps_, std::max(tuning.floorKbps, integerPart(static_cast<double>(baseKbps_) * tuning.floorFraction)));
    currentKbps_ = baseKbps_;
}

std::optional<std::int64_t> BitrateController::update(double now, bool underPressure) {
    double sample = underPressure ? 1.0 : 0.0;
    pressure_ += (sample - pressure_) * tuning.alpha;
    double since = lastChangeAt_ ? now - *lastChangeAt_ : std::numeric_limits<double>::infinity();

    // With the default tuning and no earlier change, the fifth busy sample in a row lifts the
    // pressure to about 0.56 and cuts 8000 to 5600.
    if (pressure_ > tuning.cutAbove && since >= tuning.minCutSpacing && floorKbps_ < currentKbps_) {
        lastChangeAt_ = now;
        currentKbps_ = std::max(floorKbps_, integerPart(static_cast<double>(currentKbps_) * tuning.cutFactor));
        return currentKbps_;
    }
    if (pressure_ < tuning.raiseBelow && since >= tuning.minRaiseSpacing && currentKbps_ < baseKbps_) {
        lastChangeAt_ = now;
        // The minimum step of 100 wins at low rates: 500 becomes 600, not 575.
        std::int64_t raised = std::max(integerPart(static_cast<double>(currentKbps_) * tuning.raiseFactor),
                                       currentKbps_ > std::numeric_limits<std::int64_t>::max() - 100
                                           ? std::numeric_limits<std::int64_t>::max()
                                           : currentKbps_ + 100);
        currentKbps_ = std::min(baseKbps_, raised);
        return currentKbps_;
    }
    return std::nullopt;
}

}  // namespace kestrune
