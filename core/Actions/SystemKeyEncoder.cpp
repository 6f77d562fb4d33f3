/*
 * Packs a key number and its direction into one word: mute, number 7, gives 0x70a00 down and
 * 0x70b00 up.
 */
#include "core/Actions/SystemKeyEncoder.h"

namespace kestrune {

SystemKeyEvent SystemKeyEncoder::event(SystemKey key, bool down) {
    const uint64_t word = down ? 0xa00 : 0xb00;
    return {word, static_cast<int64_t>((static_cast<uint64_t>(key) << 16) | word)};
}

std::array<SystemKeyEvent, 2> SystemKeyEncoder::press(SystemKey key) { return {event(key, true), event(key, false)}; }

}  // namespace kestrune
