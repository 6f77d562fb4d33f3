#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Xlib's types, declared here so that users of this header need not see X's macros.
struct _XDisplay;
struct _XkbDesc;

namespace kestrune {

// What the running keymap says, read through XKB: the keycode of each key name, the keysyms of each key
// by group and shift level, the key types that choose the level, and which keys set which modifiers.
// Read again with load() when the keymap changes. Used by one thread at a time.
class XkbKeyMap {
public:
    using KeyCode = unsigned char;
    using KeySym = unsigned long;

    // How to type one keysym through a key of the keymap: hold the modifiers, lock the group, press it.
    struct Stroke {
        KeyCode keycode = 0;
        int group = 0;                  // the group the key must be typed in
        unsigned int modifiers = 0;     // real modifier mask to hold
        bool operator==(const Stroke&) const = default;
    };

    XkbKeyMap() = default;
    ~XkbKeyMap();
    XkbKeyMap(const XkbKeyMap&) = delete;
    XkbKeyMap& operator=(const XkbKeyMap&) = delete;

    // Reads the keymap of the core keyboard; false when XKB gives none.
    bool load(_XDisplay* display);
    bool loaded() const { return xkb_ != nullptr; }

    // The keycode of the key with this XKB name (aliases included), or nothing.
    std::optional<KeyCode> keycodeForName(std::string_view name) const;

    // A way to type keysym in the given keyboard state (effective group, locked modifiers), avoiding the
    // keycodes in `skip`: the key and level needing the fewest held modifiers, preferring the current
    // group. Nothing when no key gives it or its modifiers have no key.
    std::optional<Stroke> find(KeySym keysym, int currentGroup, unsigned int lockedModifiers,
                               const std::vector<KeyCode>& skip = {}) const;

    // A key whose action sets this one real modifier (Shift, Mod5 for the third level...), or nothing.
    std::optional<KeyCode> modifierKey(unsigned int modifierBit) const;

    // Keycodes with no symbols at all: free to be given a symbol for a moment.
    std::vector<KeyCode> keycodesWithoutSymbols() const;
    // The first keysym of a keycode (0 when it has none).
    KeySym firstSymbol(KeyCode keycode) const;

private:
    int levelFor(KeyCode keycode, int group, unsigned int modifiers) const;
    int effectiveGroup(KeyCode keycode, int group) const;

    _XkbDesc* xkb_ = nullptr;
    std::array<std::optional<KeyCode>, 8> modifierKeys_{};
};

}  // namespace kestrune
