#pragma once

#include "platform/linux/X11/XkbKeyMap.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrune {

// Types text with XTest, one key down and up per code point (a character of several code points is typed
// code point by code point). A code point that a key of the running keymap gives is typed through that
// key, holding the modifiers of its level (Shift, the third-level key) and locking its group for the
// moment. Any other is typed through a spare keycode (one without symbols) given the character's keysym
// (the Unicode keysym when X has no older one); the server is synced before the key is pressed.
//
// Spare keycodes keep their symbol for a short while after typing: X clients read a changed keymap only
// when they reach the change notice, so taking the symbol away at once could make a busy client read the
// old map and lose the character. The owner calls restore() once typing has paused, and on shutdown;
// restore() gives every borrowed keycode its empty mapping back. Used under the owner's lock.
class X11TextTyper {
public:
    X11TextTyper(Display* display, const XkbKeyMap& keymap) : display_(display), keymap_(keymap) {}

    // Types the text; invalid UTF-8 sequences and control characters other than tab and line breaks are
    // skipped. Returns whether a spare keycode now carries a symbol (so restore() is due later).
    bool type(std::string_view utf8);
    // Gives the borrowed keycodes back their empty mapping and syncs; true when any was changed.
    bool restore();
    // After the keymap was read again: forgets borrowed keycodes that someone else has remapped.
    void keymapReloaded();
    // Whether a keymap change touching keycodes first..first+count-1 was only this typer's own.
    bool onlyBorrowed(int first, int count) const;

private:
    struct Spare {
        KeyCode keycode = 0;
        KeySym keysym = NoSymbol;  // what it carries now; NoSymbol when free
        uint64_t lastUse = 0;
    };

    void typeCodePoint(int32_t codePoint, const XkbStateRec* state);
    void typeStroke(const XkbKeyMap::Stroke& stroke, int currentGroup, int lockedGroup);
    Spare* spareFor(KeySym keysym);
    void refreshSpares();
    std::vector<KeyCode> borrowedKeycodes() const;

    Display* display_;
    const XkbKeyMap& keymap_;
    std::vector<Spare> spares_;
    bool sparesKnown_ = false;
    uint64_t useCounter_ = 0;
    uint64_t callStart_ = 0;
};

}  // namespace kestrune
