#pragma once

#include "platform/Video/ChangedRows.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace kestrune {

// A picture in memory as the capture delivers it: 8-bit B, G, R, A per pixel (little-endian 0xAARRGGBB),
// rows `stride` bytes apart. The encoder only reads it, during the call that receives it.
struct BgraPicture {
    const std::uint8_t* pixels = nullptr;
    int stride = 0;  // bytes from one row to the next
    int width = 0;
    int height = 0;
    ChangedRows changes;  // lets the encoder redo only the rows that changed since the picture before
};

// What one video request asks of the encoder. The picture handed to `encode` may have any size; it is
// scaled to width x height.
struct HevcEncoderSettings {
    int width = 0;   // even, at least 32
    int height = 0;  // even, at least 32
    int fps = 30;
    int bitrateKbps = 8000;
    // Longest distance between keyframes, in frames; 0 means two seconds' worth (fps * 2).
    int keyframeIntervalFrames = 0;

    int effectiveKeyframeInterval() const { return keyframeIntervalFrames > 0 ? keyframeIntervalFrames : fps * 2; }
};

// One encoded picture: HEVC NAL units, each behind the start code 00 00 00 01. A keyframe is an IDR
// picture and begins with the parameter sets (VPS, SPS, PPS), so a decoder can start at any keyframe.
// `bytes` points into the encoder's own buffer and stays valid until the next call on the encoder.
struct HevcAccessUnit {
    std::span<const std::uint8_t> bytes;
    bool keyframe = false;
    double ptsMs = 0;  // the presentation time the picture was submitted with, in milliseconds
};

// The encoder could not be created; `status` is the implementation's numeric reason.
class HevcEncoderError : public std::runtime_error {
public:
    HevcEncoderError(int status, const std::string& detail) : std::runtime_error(detail), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// A real-time HEVC encoder (Main profile, 4:2:0, no frame reordering): every picture submitted comes
// out as its own access unit, in submission order, normally before `encode` returns; an encoder that
// keeps pictures in flight (picturesInFlight() > 0) returns each from a later call instead. The encoder
// can be destroyed at any time between calls (pictures in flight are then lost). Not thread-safe: one
// owner (the screen streamer's queue) makes every call.
class HevcEncoder {
public:
    virtual ~HevcEncoder() = default;

    // Encodes one picture with its presentation time in seconds. forceKeyframe makes it an IDR picture.
    // Returns the access unit (of an earlier picture while pictures are in flight), or nothing for a
    // malformed picture, a failed encode or a picture still in flight; a keyframe that was not
    // submitted is made at the next call.
    virtual std::optional<HevcAccessUnit> encode(const BgraPicture& picture, double ptsSeconds,
                                                 bool forceKeyframe) = 0;

    // Sets the average rate to kbps and limits any one second to that many kilobits. Returns true only
    // when the encoder now runs at that rate; on false the previous rate stays in force. The next access
    // unit after a successful change is a keyframe.
    virtual bool setBitrate(int kbps) = 0;

    virtual int bitrateKbps() const = 0;
    // Pictures submitted that have not come out yet: an empty result with pictures in flight is no failure.
    virtual int picturesInFlight() const { return 0; }
    // A line for the log when the encoder changed how it runs (its parallelism) since the last call; each
    // change is told once.
    virtual std::optional<std::string> takeNotice() { return std::nullopt; }
    virtual const HevcEncoderSettings& settings() const = 0;
};

// How core obtains an encoder: the application hands one in. Throws HevcEncoderError.
using HevcEncoderFactory = std::function<std::unique_ptr<HevcEncoder>(const HevcEncoderSettings&)>;

}  // namespace kestrune
