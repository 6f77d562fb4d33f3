#pragma once

#include <cstdint>
#include <optional>

namespace kestrune {

// Chooses the encoder's bitrate from the link's pressure samples: multiplicative cuts under sustained
// pressure, slow raises after a calm period, between a floor and the requested base rate.
// Plain value; one per streamer start, updated on the streamer's queue only.
class BitrateController {
public:
    struct Tuning {
        double alpha = 0.15;           // weight of a new sample in the pressure average
        double cutAbove = 0.5;         // pressure above which the rate is cut
        double raiseBelow = 0.05;      // pressure below which the rate is raised
        double cutFactor = 0.7;
        double raiseFactor = 1.15;
        double minCutSpacing = 1.0;    // seconds since the last change before a cut
        double minRaiseSpacing = 3.0;  // seconds since the last change before a raise
        double floorFraction = 0.2;    // floor as a fraction of the base rate
        std::int64_t floorKbps = 500;  // least floor

        friend bool operator==(const Tuning&, const Tuning&) = default;
    };

    // The state before any start: base 8000 kbps.
    BitrateController();
    // baseKbps below 1 becomes 1.
    explicit BitrateController(std::int64_t baseKbps);
    BitrateController(std::int64_t baseKbps, Tuning tuning);

    // Feeds one pressure sample; returns the new rate when it changed.
    std::optional<std::int64_t> update(double now, bool underPressure);

    std::int64_t baseKbps() const { return baseKbps_; }
    std::int64_t floorKbps() const { return floorKbps_; }
    std::int64_t currentKbps() const { return currentKbps_; }
    double pressure() const { return pressure_; }
    std::optional<double> lastChangeAt() const { return lastChangeAt_; }

    Tuning tuning;

    friend bool operator==(const BitrateController&, const BitrateController&) = default;

private:
    std::int64_t baseKbps_;
    std::int64_t floorKbps_;
    std::int64_t currentKbps_;
    double pressure_ = 0;
    std::optional<double> lastChangeAt_;
};

}  // namespace kestrune
