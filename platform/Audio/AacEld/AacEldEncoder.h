#pragma once

#include <memory>

#include "platform/Audio/AudioEncoding.h"

namespace kestrune {

// AAC-ELD (ER AAC ELD, no SBR), 48 kHz stereo, 512-sample frames, one raw access unit per packet.
std::unique_ptr<AudioEncoding> makeAacEldEncoder(int bitrateKbps);

}  // namespace kestrune
