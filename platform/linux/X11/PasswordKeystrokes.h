#pragma once

#include "platform/linux/X11/XkbKeyMap.h"
#include "platform/Runtime/LogHook.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

struct _XDisplay;

namespace kestrune {

// Turns a password into key strokes of the active keyboard layout: the XKB group in effect and the
// modifiers locked at the time (Caps Lock included). A character is typeable when a key of that group
// gives it, at a level reached by holding modifiers that have keys of their own (Shift, the third-level
// key); the keymap itself is the reverse map from character to key. Nothing is ever typed through a
// borrowed spare keycode or another group, so what the lock screen receives is exactly what a person
// at this keyboard would type. One per unlock; used on one thread.
class PasswordKeystrokes {
public:
    // Pauses between strokes: after each character, and before Return.
    static constexpr std::chrono::milliseconds characterPause{15};
    static constexpr std::chrono::milliseconds returnPause{80};

    // Waits for the given time; false when typing must stop early.
    using Pause = std::function<bool(std::chrono::milliseconds)>;

    // For the keymap and keyboard state the display has now; nullptr when XKB cannot tell them.
    static std::unique_ptr<PasswordKeystrokes> forActiveLayout(_XDisplay* display, LogHook log = {});

    // Whether a character may be typed into a password at all: the space, or neither whitespace (tabs,
    // line breaks, U+0085, U+2028, U+2029...) nor a control character (below 32, DEL, U+0080 to U+009F).
    static bool acceptable(char32_t character);

    // How to type one character in the active layout, or nothing.
    std::optional<XkbKeyMap::Stroke> lookup(char32_t character) const;

    // True exactly when the text is valid UTF-8 and every character is acceptable and has a stroke. An
    // empty password passes.
    bool canType(std::string_view utf8) const;

    // Posts each character's stroke with XTest (its modifiers down, the key down and up, the modifiers
    // up), pausing after each, then Return. A character without a stroke is skipped (and logged without
    // itself). Returns false, without pressing Return, when a pause says to stop.
    bool type(_XDisplay* display, std::string_view utf8, const Pause& pause) const;

private:
    PasswordKeystrokes(std::unique_ptr<XkbKeyMap> keymap, int group, unsigned int lockedModifiers, LogHook log)
        : keymap_(std::move(keymap)), group_(group), lockedModifiers_(lockedModifiers), log_(std::move(log)) {}
    void post(_XDisplay* display, const XkbKeyMap::Stroke& stroke) const;

    const std::unique_ptr<XkbKeyMap> keymap_;
    const int group_;
    const unsigned int lockedModifiers_;
    LogHook log_;
};

}  // namespace kestrune
