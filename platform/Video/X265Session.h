#pragma once

#include "platform/Video/EncoderThreadingPlan.h"
#include "platform/Video/HevcEncoder.h"

#include <x265.h>

#include <cstdint>
#include <memory>

namespace kestrune {

// What an opened libx265 encoder was opened for. Two encoders with equal keys are interchangeable: the
// bitrate is part of the key because libx265 cannot change the rate of an open encoder.
struct X265SessionKey {
    int width = 0;
    int height = 0;
    int fps = 0;
    int keyframeInterval = 0;
    int bitrateKbps = 0;
    int poolThreads = 0;
    EncoderParallelism parallelism = EncoderParallelism::wavefront;

    static X265SessionKey of(const HevcEncoderSettings& settings, int bitrateKbps, int poolThreads,
                             EncoderParallelism parallelism = EncoderParallelism::wavefront);
    friend bool operator==(const X265SessionKey&, const X265SessionKey&) = default;
};

// One opened libx265 encoder, the parameters it runs with and its picture descriptors. Outlives the
// HevcEncoder that used it when the encoder pool keeps it for the next stream.
class X265Session {
public:
    // Throws HevcEncoderError (X265HevcEncoder's statuses).
    static std::unique_ptr<X265Session> open(const X265SessionKey& key);
    ~X265Session();
    X265Session(const X265Session&) = delete;
    X265Session& operator=(const X265Session&) = delete;

    const X265SessionKey& key() const { return key_; }
    // The constant rate factor streams are encoded at (libx265's CRF scale: lower is better). Measured at
    // 720p30 under an 8000 kbps ceiling against an 8000 kbps average-rate stream: on typed text 18 shows the
    // screen better (SSIM 0.992 against 0.985) for two thirds of the work, and on a scrolling screen, where
    // the ceiling binds, it holds the same quality (0.990).
    static constexpr double kScreenQuality = 18;

    // True when libx265 reports that it runs with this rate as its ceiling.
    bool runsAt(int kbps) const;

    x265_encoder* encoder() const { return encoder_; }
    x265_picture& input() { return input_; }
    x265_picture& output() { return output_; }
    // Presentation indices keep rising across the streams a pooled encoder serves.
    std::int64_t takeIndex() { return nextIndex_++; }
    std::int64_t nextIndex() const { return nextIndex_; }


private:
    explicit X265Session(const X265SessionKey& key) : key_(key) {}

    X265SessionKey key_;
    x265_param* param_ = nullptr;
    x265_encoder* encoder_ = nullptr;
    x265_picture input_{};
    x265_picture output_{};
    std::int64_t nextIndex_ = 0;
};

}  // namespace kestrune
