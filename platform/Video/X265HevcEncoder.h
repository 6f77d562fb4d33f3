#pragma once

#include "platform/Video/EncoderThreadingPlan.h"
#include "platform/Video/HevcEncoder.h"

#include <memory>
#include <optional>

namespace kestrune {

class X265EncoderPool;

struct X265Threading {
    // Worker threads of libx265's pool (wavefront rows); 0 picks the default for this machine.
    int poolThreads = 0;
    // One choice for every stream, in place of the plan that adapts to what the encoder measures
    // (for measuring the choices against each other).
    std::optional<EncoderParallelism> fixed;
};

// HevcEncoder over libx265: Main profile, 4:2:0 full-range BT.709 (signalled in the VUI), preset
// ultrafast with tune zerolatency (no lookahead, no B-frames, one frame thread unless the plan adds a
// second), closed GOPs whose keyframes are IDR pictures carrying VPS, SPS
// and PPS, a constant quality under the requested rate as a one-second ceiling, and no deblocking. The
// preset's full rate-distortion mode decision stays: the cheaper one overshoots a low ceiling (at 800 kbps,
// 720p30, a scrolling screen took 2.4 times the rate).
//
// Each stream starts with wavefront parallelism and moves up EncoderThreadingPlan's ladder when the
// encode time it measures stays over the frame interval; a step opens a fresh encoder (its first picture
// an IDR). With slices or two frame threads, a picture comes out of a call or two after the one that
// submitted it (picturesInFlight() says how many are inside).
//
// Changing the bitrate opens a fresh encoder at the new rate (its first picture is an IDR): libx265's
// in-place reconfiguration reports success without changing the rate. With an encoder pool, the
// encoders an X265HevcEncoder leaves (at its end or at a bitrate change) are parked there, and an
// encoder with the same settings is taken from it before a new one is opened.
class X265HevcEncoder final : public HevcEncoder {
public:
    // Error statuses of create().
    static constexpr int kInvalidSettings = 1;  // size, rate or fps out of range
    static constexpr int kParametersRefused = 2;  // libx265 refused the preset, profile or an option
    static constexpr int kOpenFailed = 3;  // libx265 could not open the encoder

    // Throws HevcEncoderError with one of the statuses above.
    static std::unique_ptr<X265HevcEncoder> create(const HevcEncoderSettings& settings);
    static std::unique_ptr<X265HevcEncoder> create(const HevcEncoderSettings& settings, X265Threading threading,
                                                   std::shared_ptr<X265EncoderPool> pool = nullptr);
    // A factory for core. Its encoders share one pool (of default limits) unless `pool` is given.
    static HevcEncoderFactory factory(X265Threading threading = {}, std::shared_ptr<X265EncoderPool> pool = nullptr);

    ~X265HevcEncoder() override;

    std::optional<HevcAccessUnit> encode(const BgraPicture& picture, double ptsSeconds,
                                         bool forceKeyframe) override;
    bool setBitrate(int kbps) override;
    int bitrateKbps() const override;
    const HevcEncoderSettings& settings() const override;
    int picturesInFlight() const override;
    // "encoder parallelism wavefront -> slices (encode 19.2 ms of 16.7 ms)" after a step up the ladder:
    // the smoothed encode time that called for it, of the frame interval.
    std::optional<std::string> takeNotice() override;

    // The parallelism the encoder runs with now.
    EncoderParallelism parallelism() const;

    // The pool size used when X265Threading::poolThreads is 0.
    static int defaultPoolThreads();

private:
    struct Impl;
    explicit X265HevcEncoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
