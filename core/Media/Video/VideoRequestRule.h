#pragma once

#include "core/Media/Video/ScreenStreamer.h"

#include <optional>
#include <string>

namespace kestrune {

// What a phone's video request becomes. A request is served wherever streaming can work: values outside
// what capture and the encoder take are brought into range rather than refused, so the phone gets a
// picture. Only a size that is not a positive size is refused. Pure.
//
// - Size: a side above 4096 scales the whole size down, keeping its shape, until the larger side is 4096;
//   then a side below 64 becomes 64, and an odd side is rounded down to even. A size larger than the
//   display is fine: the display is scaled to the requested size as any other size is.
// - Frame rate: into 1..60 (what capture delivers).
// - Bitrate: into 100..100000 kbps, the range the encoder and the bitrate controller work in.
// - The display id is left to the display selection.
namespace VideoRequestRule {

struct Outcome {
    std::optional<ScreenStreamer::Config> config;  // what to stream, or nothing when refused
    std::string refusal;                            // why it was refused (empty when served)
};

Outcome apply(const ScreenStreamer::Config& requested);

}  // namespace VideoRequestRule

}  // namespace kestrune
