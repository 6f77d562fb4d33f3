/*
 * Converts UTF-8 text into key strokes of one keyboard group and sends them through XTest.
 * forActiveLayout loads the keymap and records the group and modifiers once, so a later layout
 * change needs a new object. canType and type both resolve characters through lookup and therefore
 * agree on what has a stroke. type does not refuse text that canType rejects, so a caller that
 * wants all or nothing must ask canType first.
 */
#include "platform/linux/X11/PasswordKeystrokes.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>

namespace kestrune {

namespace {

// Calls each(code point) for every code point; false at the first invalid UTF-8 sequence.
template <typename Each>
bool forEachCodePoint(std::string_view utf8, Each&& each) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    // U8_NEXT works with 32-bit offsets, so longer input is cut at INT32_MAX bytes.
    const auto length = static_cast<int32_t>(std::min<size_t>(utf8.size(), INT32_MAX));
    for (int32_t offset = 0; offset < length;) {
        UChar32 codePoint = 0;
        U8_NEXT(bytes, offset, length, codePoint);
        if (codePoint < 0) return false;
        // A false result can mean invalid text or a callback that asked to stop; type keeps its
        // own flag to tell them apart.
        if (!each(static_cast<char32_t>(codePoint))) return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<PasswordKeystrokes> PasswordKeystrokes::forActiveLayout(Display* display, LogHook log) {
    auto keymap = std::make_unique<XkbKeyMap>();
    XkbStateRec state{};
    if (!keymap->load(display) || XkbGetState(display, XkbUseCoreKbd, &state) != Success) return nullptr;
    return std::unique_ptr<PasswordKeystrokes>(
        new PasswordKeystrokes(std::move(keymap), state.group, state.mods, std::move(log)));
}

bool PasswordKeystrokes::acceptable(char32_t character) {
    if (character < 0x20 || (character >= 0x7f && character < 0xa0)) return false;
    // The space must be let through first, because the Unicode whitespace test below would reject
    // it.
    if (character == U' ') return true;
    return !u_isUWhiteSpace(static_cast<UChar32>(character));
}

std::optional<XkbKeyMap::Stroke> PasswordKeystrokes::lookup(char32_t character) const {
    if (!acceptable(character)) return std::nullopt;
    const KeySym keysym = xkb_utf32_to_keysym(static_cast<uint32_t>(character));
    if (keysym == NoSymbol) return std::nullopt;
    auto stroke = keymap_->find(keysym, group_, lockedModifiers_);
    // Only the active layout: another group would mean switching layouts under the lock screen.
    if (!stroke || stroke->group != group_) return std::nullopt;
    return stroke;
}

bool PasswordKeystrokes::canType(std::string_view utf8) const {
    return forEachCodePoint(utf8, [this](char32_t character) { return lookup(character).has_value(); });
}

void PasswordKeystrokes::post(Display* display, const XkbKeyMap::Stroke& stroke) const {
    // X has eight real modifiers, so there is one slot for each.
    std::array<KeyCode, 8> held{};
    size_t count = 0;
    // Clears the lowest set bit each round: 0b101 handles bit 0, then bit 2.
    for (unsigned int rest = stroke.modifiers; rest != 0; rest &= rest - 1) {
        if (auto key = keymap_->modifierKey(1u << std::countr_zero(rest))) {
            XTestFakeKeyEvent(display, *key, True, CurrentTime);
            held[count++] = *key;
        }
    }
    XTestFakeKeyEvent(display, stroke.keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, stroke.keycode, False, CurrentTime);
    while (count > 0) XTestFakeKeyEvent(display, held[--count], False, CurrentTime);
    // Xlib buffers requests, so without the flush the pause between characters would not separate
    // them at the server.
    XFlush(display);
}

bool PasswordKeystrokes::type(Display* display, std::string_view utf8, const Pause& pause) const {
    bool stopped = false;
    forEachCodePoint(utf8, [&](char32_t character) {
        const auto stroke = lookup(character);
        if (!stroke) {
            emitLog(log_, "keystrokes: no keycode for character (skipped)");
            return true;
        }
        post(display, *stroke);
        stopped = !pause(characterPause);
        return !stopped;
    });
    // A stop during the characters returns at once, without the longer pause.
    if (stopped || !pause(returnPause)) return false;
    // Looks for Return by symbol first, then falls back to the key at the Return position.
    auto enter = keymap_->find(XK_Return, group_, lockedModifiers_);
    if (!enter) {
        if (auto keycode = keymap_->keycodeForName("RTRN")) enter = XkbKeyMap::Stroke{*keycode, group_, 0};
    }
    // Posts with modifiers 0, so no modifier is pressed around Return whatever the lookup found.
    if (enter) post(display, XkbKeyMap::Stroke{enter->keycode, group_, 0});
    return true;
}

}  // namespace kestrune
