#include "platform/linux/X11/X11TextTyper.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unicode/utf8.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <bit>
#include <tuple>

namespace kestrune {

namespace {

KeySym keysymForCodePoint(int32_t codePoint) {
    if (codePoint == '\n' || codePoint == '\r') return XK_Return;
    if (codePoint == '\t') return XK_Tab;
    if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint < 0xa0)) return NoSymbol;
    // The keysym X knows the character by: the older named one where there is one, else the Unicode one.
    return xkb_utf32_to_keysym(static_cast<uint32_t>(codePoint));
}

void tap(Display* display, KeyCode keycode) {
    XTestFakeKeyEvent(display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, keycode, False, CurrentTime);
}

}  // namespace

bool X11TextTyper::type(std::string_view utf8) {
    if (!sparesKnown_) refreshSpares();
    callStart_ = useCounter_ + 1;
    // One read of the keyboard state per call: what this call presses it releases again.
    XkbStateRec state{};
    const bool haveState = XkbGetState(display_, XkbUseCoreKbd, &state) == Success;
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(std::min<size_t>(utf8.size(), INT32_MAX));
    for (int32_t offset = 0; offset < length;) {
        UChar32 codePoint = 0;
        U8_NEXT(bytes, offset, length, codePoint);
        if (codePoint >= 0) typeCodePoint(codePoint, haveState ? &state : nullptr);
    }
    XFlush(display_);
    return std::any_of(spares_.begin(), spares_.end(), [](const Spare& s) { return s.keysym != NoSymbol; });
}

void X11TextTyper::typeCodePoint(int32_t codePoint, const XkbStateRec* state) {
    const KeySym keysym = keysymForCodePoint(codePoint);
    if (keysym == NoSymbol) return;
    for (Spare& spare : spares_) {
        if (spare.keysym == keysym) {
            spare.lastUse = ++useCounter_;
            tap(display_, spare.keycode);
            return;
        }
    }
    if (state) {
        if (auto stroke = keymap_.find(keysym, state->group, state->mods, borrowedKeycodes())) {
            typeStroke(*stroke, state->group, state->locked_group);
            return;
        }
    }
    if (Spare* spare = spareFor(keysym)) {
        spare->lastUse = ++useCounter_;
        tap(display_, spare->keycode);
    }
}

void X11TextTyper::typeStroke(const XkbKeyMap::Stroke& stroke, int currentGroup, int lockedGroup) {
    std::array<KeyCode, 8> held{};
    size_t count = 0;
    for (unsigned int rest = stroke.modifiers; rest != 0; rest &= rest - 1) {
        if (auto key = keymap_.modifierKey(1u << std::countr_zero(rest))) {
            XTestFakeKeyEvent(display_, *key, True, CurrentTime);
            held[count++] = *key;
        }
    }
    const bool switchGroup = stroke.group != currentGroup;
    if (switchGroup) XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned int>(stroke.group));
    tap(display_, stroke.keycode);
    if (switchGroup) XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned int>(lockedGroup));
    while (count > 0) XTestFakeKeyEvent(display_, held[--count], False, CurrentTime);
}

X11TextTyper::Spare* X11TextTyper::spareFor(KeySym keysym) {
    Spare* chosen = nullptr;
    for (Spare& spare : spares_) {
        // Free keycodes first, then the one used longest ago, preferably not earlier in this call.
        auto rank = [this](const Spare& s) {
            return std::tuple(s.keysym != NoSymbol, s.lastUse >= callStart_, s.lastUse);
        };
        if (!chosen || rank(spare) < rank(*chosen)) chosen = &spare;
    }
    if (!chosen) return nullptr;
    KeySym symbols[2] = {keysym, keysym};  // the same on both levels: Shift or Caps Lock change nothing
    XChangeKeyboardMapping(display_, chosen->keycode, 2, symbols, 1);
    XSync(display_, False);
    chosen->keysym = keysym;
    return chosen;
}

bool X11TextTyper::restore() {
    bool changed = false;
    for (Spare& spare : spares_) {
        if (spare.keysym == NoSymbol) continue;
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display_, spare.keycode, 1, &none, 1);
        spare.keysym = NoSymbol;
        changed = true;
    }
    if (changed) XSync(display_, False);
    return changed;
}

void X11TextTyper::keymapReloaded() { sparesKnown_ = false; }

void X11TextTyper::refreshSpares() {
    std::vector<Spare> next;
    for (KeyCode keycode : keymap_.keycodesWithoutSymbols()) next.push_back(Spare{keycode, NoSymbol, 0});
    for (const Spare& old : spares_) {
        // Still carrying our symbol: still ours to give back.
        if (old.keysym != NoSymbol && keymap_.firstSymbol(old.keycode) == old.keysym) next.push_back(old);
    }
    spares_ = std::move(next);
    sparesKnown_ = true;
}

std::vector<KeyCode> X11TextTyper::borrowedKeycodes() const {
    std::vector<KeyCode> borrowed;
    for (const Spare& spare : spares_) {
        if (spare.keysym != NoSymbol) borrowed.push_back(spare.keycode);
    }
    return borrowed;
}

bool X11TextTyper::onlyBorrowed(int first, int count) const {
    for (int keycode = first; keycode < first + count; ++keycode) {
        const bool ours = std::any_of(spares_.begin(), spares_.end(),
                                      [keycode](const Spare& s) { return s.keycode == keycode; });
        if (!ours) return false;
    }
    return true;
}

}  // namespace kestrune
