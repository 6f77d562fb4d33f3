#pragma once

namespace kestrune {

// How closely libx265 weighs its coding choices for one stream, from how many bits each pixel of it gets.
//
// At the preset we use libx265 chooses each block's mode by its full rate-distortion cost (level 2). Where the
// rate ceiling binds, that spends bits refining what is already on screen and leaves the next keyframe
// short; the cheaper estimate of level 1 shows the screen better there. Measured with the screen bench
// at 8000 kbps (SSIM, level 1 against 2): 1080p60 scrolling 0.970 against 0.953 and typing at 1080p30 0.934
// against 0.901, for a few per cent more CPU or none; at 720p30, where the rate is ample, level 1 shows
// a moving box worse (0.990 against 0.995). The threshold lies between 1080p30 (0.13 bits per pixel at
// 8000 kbps) and 720p30 (0.29).
struct ScreenCodingPlan {
    static constexpr double tightBitsPerPixel = 0.2;

    int modeDecisionLevel = 2;  // libx265's rd level

    static ScreenCodingPlan of(int width, int height, int fps, int bitrateKbps);

    friend bool operator==(const ScreenCodingPlan&, const ScreenCodingPlan&) = default;
};

}  // namespace kestrune
