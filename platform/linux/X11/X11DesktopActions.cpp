/*
 * Carries out desktop shortcuts over one X connection: workspace and show-desktop requests go to
 * the window manager as client messages, and key taps go through XTest. The public calls that use
 * the connection take mutex_ and then call ready(), which opens or reopens it and reads pending
 * events; the private helpers rely on both having happened. Window manager state is read with
 * property32 and changed only by sending a request. Keycodes lent to keysyms without a key are
 * tracked in lent_ and emptied again by the destructor.
 */
#include "platform/linux/X11/X11DesktopActions.h"

#include "platform/linux/X11/MacKeyPosition.h"
#include "platform/linux/X11/X11Connection.h"
#include "platform/linux/X11/XkbKeyMap.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <optional>
#include <vector>

namespace kestrune {

namespace {

// The 32-bit items of a property of a window (CARDINAL, ATOM, WINDOW), or nothing when it is missing,
// of another format, or the window is gone.
std::optional<std::vector<unsigned long>> property32(Display* display, Window window, Atom name, Atom type) {
    // The window may vanish between learning its id and reading it; the trap turns the resulting X
    // error into an empty result.
    X11ErrorTrap trap(display);
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads from offset 0 at most 4096 items of 32 bits; a longer property is cut there. False
    // leaves the property in place.
    const int status = XGetWindowProperty(display, window, name, 0, 4096, False, type, &actualType, &format, &count,
                                          &after, &data);
    std::optional<std::vector<unsigned long>> items;
    // failed() waits for the server, so an error from the request is known before the data is
    // used. A property that exists but holds no items gives an empty vector, not nullopt, which is
    // why callers that index it check for both.
    if (status == Success && !trap.failed() && data && actualType == type && format == 32) {
        // Xlib delivers format 32 items as an array of long, even where long has 64 bits, so the
        // data must not be read as uint32_t.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.emplace(values, values + count);
    }
    // The buffer belongs to the caller even when the type or format did not match, so it is freed
    // on both paths.
    if (data) XFree(data);
    return items;
}

void sendToRoot(Display* display, Window root, Atom type, long value) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = root;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = value;
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    // EWMH requests are sent to the root window with these two masks so that the window manager,
    // which selects them there, receives the message. Writing the root property directly would not
    // ask it to do anything.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

// The modifier keys of a flag word, in the order they are pressed.
std::vector<KeySym> modifierKeysyms(uint64_t flags) {
    // Bits other than these four are ignored: 0x120000 gives Shift_L, then Super_L.
    std::vector<KeySym> keys;
    if (flags & 0x40000) keys.push_back(XK_Control_L);
    if (flags & 0x80000) keys.push_back(XK_Alt_L);
    if (flags & 0x20000) keys.push_back(XK_Shift_L);
    if (flags & 0x100000) keys.push_back(XK_Super_L);
    return keys;
}

}  // namespace

X11DesktopActions::X11DesktopActions(std::string displayName) : displayName_(std::move(displayName)) {}

// Gives the lent keycodes back by mapping them to NoSymbol, since the changed keymap would
// otherwise outlive this object on the server. With a lost connection no request can be made, so
// nothing is attempted.
X11DesktopActions::~X11DesktopActions() {
    std::lock_guard lock(mutex_);
    if (!connection_ || connection_->lost() || lent_.empty()) return;
    Display* display = connection_->display();
    X11ErrorTrap trap(display);
    for (const auto& [keysym, keycode] : lent_) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display, keycode, 1, &none, 1);
    }
    // Called for its wait, not its answer: the server has handled the changes before the
    // connection closes, and an error is simply absorbed.
    trap.failed();
}

// Must be called with mutex_ held, before connection_ is used. A missing XTest does not make it
// fail, because workspace requests work without it; tapKey checks haveXTest_ itself.
bool X11DesktopActions::ready() {
    if (connection_ && connection_->lost()) {
        connection_.reset();
        // The map describes changes made through the connection that broke, so it starts empty
        // with the new one.
        lent_.clear();
    }
    if (!connection_) {
        connection_ = X11Connection::open(displayName_);
        if (!connection_) return false;
        int event = 0, error = 0, major = 0, minor = 0;
        haveXTest_ = XTestQueryExtension(connection_->display(), &event, &error, &major, &minor);
    }
    // Reading the events lets Xlib follow keymap changes (its keysym lookups use a cached map).
    Display* display = connection_->display();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        // The server sends MappingNotify to clients without their selecting it. Without the
        // refresh, XKeysymToKeycode would keep answering from the old map and miss a keycode lent
        // on an earlier tap.
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
    return true;
}

unsigned long X11DesktopActions::keysymOf(DesktopKey key) {
    switch (key) {
    case DesktopKey::super: return XK_Super_L;
    case DesktopKey::print: return XK_Print;
    case DesktopKey::volumeUp: return XF86XK_AudioRaiseVolume;
    case DesktopKey::volumeDown: return XF86XK_AudioLowerVolume;
    case DesktopKey::mute: return XF86XK_AudioMute;
    case DesktopKey::play: return XF86XK_AudioPlay;
    case DesktopKey::next: return XF86XK_AudioNext;
    case DesktopKey::previous: return XF86XK_AudioPrev;
    case DesktopKey::brightnessUp: return XF86XK_MonBrightnessUp;
    case DesktopKey::brightnessDown: return XF86XK_MonBrightnessDown;
    }
    return NoSymbol;
}

// Whether a running, EWMH-compliant window manager lists the atom as supported.
bool X11DesktopActions::supported(const char* atomName) {
    Display* display = connection_->display();
    const Window root = connection_->root();
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto wm = property32(display, root, check, XA_WINDOW);
    if (!wm || wm->empty()) return false;
    // A window manager that has gone leaves its root property behind, but not its check window.
    const auto self = property32(display, static_cast<Window>((*wm)[0]), check, XA_WINDOW);
    // The check window must name itself. If the root names 0x400001, that window's own property
    // must also hold 0x400001; a stale id yields no property or another value, and the old support
    // list is then not believed.
    if (!self || self->empty() || (*self)[0] != (*wm)[0]) return false;
    const auto list = property32(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM);
    if (!list) return false;
    // With False the atom is created if no client has used the name yet; it is then just not found
    // in the list.
    const Atom wanted = XInternAtom(display, atomName, False);
    for (unsigned long atom : *list) {
        if (atom == wanted) return true;
    }
    return false;
}

bool X11DesktopActions::moveWorkspace(int step) {
    std::lock_guard lock(mutex_);
    if (!ready() || !supported("_NET_CURRENT_DESKTOP")) return false;
    Display* display = connection_->display();
    const Window root = connection_->root();
    const Atom currentAtom = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
    const auto count = property32(display, root, XInternAtom(display, "_NET_NUMBER_OF_DESKTOPS", False), XA_CARDINAL);
    const auto current = property32(display, root, currentAtom, XA_CARDINAL);
    if (!count || count->empty() || !current || current->empty()) return false;
    // Converted to signed before adding, so that workspace 0 with step -1 gives -1 and is caught
    // below instead of wrapping to a huge number. With 4 workspaces, 3 with step 1 gives 4, which
    // is also out of range.
    const long target = static_cast<long>((*current)[0]) + step;
    // Past the first or last workspace there is nowhere to go: done, with nothing to do.
    if (target < 0 || target >= static_cast<long>((*count)[0])) return true;
    sendToRoot(display, root, currentAtom, target);
    // True means the request was sent; whether the window manager followed it is not checked.
    return true;
}

bool X11DesktopActions::toggleShowingDesktop() {
    std::lock_guard lock(mutex_);
    if (!ready() || !supported("_NET_SHOWING_DESKTOP")) return false;
    Display* display = connection_->display();
    const Window root = connection_->root();
    const Atom showing = XInternAtom(display, "_NET_SHOWING_DESKTOP", False);
    const auto now = property32(display, root, showing, XA_CARDINAL);
    // A missing or empty property counts as not shown, so the first toggle then asks to show the
    // desktop.
    const bool shown = now && !now->empty() && (*now)[0] != 0;
    sendToRoot(display, root, showing, shown ? 0 : 1);
    return true;
}

// Finds a key that already gives the keysym, or lends it a spare keycode; 0 means neither worked.
// The map is changed only when no key has the keysym, so repeated taps reuse one lent keycode.
unsigned long X11DesktopActions::keycodeFor(unsigned long keysym) {
    Display* display = connection_->display();
    if (const KeyCode code = XKeysymToKeycode(display, keysym); code != 0) return code;
    // A keysym lent a keycode before has lost it to a new keymap: lent again.
    lent_.erase(keysym);
    XkbKeyMap keymap;
    if (!keymap.load(display)) return 0;
    auto spares = keymap.keycodesWithoutSymbols();
    // From the top, away from the spares the text typer takes first.
    for (auto it = spares.rbegin(); it != spares.rend(); ++it) {
        // A keycode can look spare again after a new keymap while lent_ still records it for
        // another keysym; skipping it keeps one keycode from serving two. With spares 97, 103 and
        // 254, and 254 lent, 103 is chosen.
        bool taken = false;
        for (const auto& [sym, code] : lent_) taken = taken || code == *it;
        if (taken) continue;
        X11ErrorTrap trap(display);
        KeySym symbol = keysym;
        XChangeKeyboardMapping(display, *it, 1, &symbol, 1);
        // Waits until the server has applied the mapping, so the key event that follows finds it
        // in place. The loan is recorded only on success, so the destructor won't clear a keycode
        // that was not changed.
        if (trap.failed()) return 0;
        lent_[keysym] = *it;
        return *it;
    }
    return 0;
}

bool X11DesktopActions::tapKey(DesktopKey key, uint64_t flags) {
    std::lock_guard lock(mutex_);
    if (!ready() || !haveXTest_) return false;
    Display* display = connection_->display();
    // Resolved before anything is pressed, so a key that cannot be tapped leaves no modifier down.
    const unsigned long keycode = keycodeFor(keysymOf(key));
    if (keycode == 0) return false;
    std::vector<unsigned int> modifiers;
    for (KeySym modifier : modifierKeysyms(flags)) {
        // A modifier that no key gives is left out and the tap goes ahead without it.
        if (const KeyCode code = XKeysymToKeycode(display, modifier); code != 0) modifiers.push_back(code);
    }
    for (unsigned int code : modifiers) XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, static_cast<unsigned int>(keycode), True, CurrentTime);
    XTestFakeKeyEvent(display, static_cast<unsigned int>(keycode), False, CurrentTime);
    // Released in reverse, so the presses nest: Control down, Shift down, key down, key up, Shift
    // up, Control up.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XFlush(display);
    return true;
}

// Returns 128 texts indexed by the key codes that MacKeyPosition takes. An entry stays empty when
// the code has no position, no keycode or no text; the whole list is empty when the keyboard
// cannot be read.
std::vector<std::string> X11DesktopActions::keyTexts() {
    std::lock_guard lock(mutex_);
    if (!ready()) return {};
    Display* display = connection_->display();
    XkbKeyMap keymap;
    if (!keymap.load(display)) return {};
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return {};
    std::vector<std::string> texts(128);
    for (uint16_t code = 0; code < 128; ++code) {
        const auto name = MacKeyPosition::xkbKeyName(code);
        if (!name) continue;
        const auto keycode = keymap.keycodeForName(*name);
        if (!keycode) continue;
        // The active group selects the current layout, and level 0 is the symbol without Shift.
        const KeySym symbol = XkbKeycodeToKeysym(display, *keycode, state.group, 0);
        if (symbol == NoSymbol) continue;
        char utf8[8] = {};
        const int size = xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(symbol), utf8, sizeof utf8);
        // The size includes the terminating zero: "é" gives 3, of which 2 bytes are kept. Sizes of
        // 0 (no text) and -1 (buffer too small) fail the test as well.
        if (size > 1) texts[code] = std::string(utf8, static_cast<size_t>(size - 1));
    }
    return texts;
}

}  // namespace kestrune
