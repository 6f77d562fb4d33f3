#pragma once

#include "platform/DesktopPoint.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune {

// Event flag bits of a key event: the phone's modifier vocabulary.
namespace EventFlag {
inline constexpr uint64_t capsLock = 0x10000;
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;
inline constexpr uint64_t command = 0x100000;
inline constexpr uint64_t function = 0x800000;
}  // namespace EventFlag

// Posts single input events on the desktop, as planned by the input controller. Key codes are the phone's
// virtual key codes (positions on a Mac keyboard), buttons are 0 left, 1 right, 2 centre. Every call may
// come from any thread; an event that cannot be posted is skipped silently.
class InputEventPosting {
public:
    virtual ~InputEventPosting() = default;

    // Whether events can be posted at all (the event source exists).
    virtual bool canPost() const = 0;
    // The live pointer position; nothing when it cannot be read.
    virtual std::optional<DesktopPoint> pointerLocation() = 0;

    virtual void postMotion(DesktopPoint to) = 0;
    virtual void postButton(int button, bool down, DesktopPoint at) = 0;
    // A key going down or up with the event's whole flag word. The modifiers the flags name are in effect
    // for this one event; a modifier key itself goes down and up through its own key code.
    virtual void postKey(uint16_t keyCode, bool down, uint64_t flags) = 0;
    // Whole wheel steps, with the sign as planned; pixels: the steps are pixels, else lines.
    virtual void postWheel(int32_t stepsY, int32_t stepsX, bool pixels) = 0;
    // Types a chunk of text that has no key of its own (one key down and up per character).
    virtual void postText(std::string_view utf8) = 0;
};

}  // namespace kestrune
