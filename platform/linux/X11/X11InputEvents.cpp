/*
 * Posts pointer, key, wheel and text input to an X server through XTest. The public calls take
 * mutex_ and go through ready(), which opens or replaces the connection and follows keymap
 * changes, before they send events and flush; pressKey, moveIfElsewhere and readKeymapChanges
 * expect that to have been done. Keys are looked up by physical position in keymap_, while text
 * goes through typer_, which borrows spare keycodes. A delayed task on queue_ gives those back
 * once typing has paused.
 */
#include "platform/linux/X11/X11InputEvents.h"

#include "platform/linux/X11/FlagModifierKeys.h"
#include "platform/linux/X11/MacKeyPosition.h"
#include "platform/linux/X11/X11Connection.h"
#include "platform/linux/X11/X11TextTyper.h"
#include "platform/linux/X11/XkbKeyMap.h"
#include "platform/Runtime/SerialQueue.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

// X coordinates are 16-bit: anything further out is the edge.
int toCoordinate(double value) { return static_cast<int>(std::lround(std::clamp(value, -32768.0, 32767.0))); }

// Checked before toCoordinate, because clamping does not remove a NaN and rounding one has no
// defined result.
bool finite(DesktopPoint point) { return std::isfinite(point.x) && std::isfinite(point.y); }

void clickButton(Display* display, unsigned int button, int32_t count) {
    // A count of 0 sends nothing, which postWheel relies on for an axis that did not move.
    for (int32_t i = 0; i < count; ++i) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
}

// The keypad's digits and its decimal point: on a Mac keypad they always type themselves.
bool isKeypadDigit(uint16_t macCode) { return macCode == 65 || (macCode >= 82 && macCode <= 92 && macCode != 90); }

// The Num Lock modifier when it is not locked now (so that keypad keys would type navigation keys), else 0.
unsigned int numLockToLock(Display* display) {
    // The modifier bit for Num Lock depends on the keymap, so it is looked up. With mask 0x10,
    // locked_mods 0x12 means it is locked and gives 0, while 0x02 gives 0x10.
    const unsigned int mask = XkbKeysymToModifiers(display, XK_Num_Lock);
    XkbStateRec state{};
    if (mask == 0 || XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
    return (state.locked_mods & mask) == mask ? 0 : mask;
}

}  // namespace

X11InputEvents::X11InputEvents(std::string displayName)
    : displayName_(std::move(displayName)), queue_(std::make_unique<SerialQueue>("kestrune.input.x11")) {
    std::lock_guard lock(mutex_);
    // Connects early so that the first event does not pay for it; a failure is not final, as later
    // calls try again.
    ready();
}

// The queue is released before mutex_ is taken: a restore task takes the same mutex, and holding
// it here could leave the two waiting for each other. The last step returns keycodes whose delayed
// restore has not run.
X11InputEvents::~X11InputEvents() {
    if (restoreTask_) restoreTask_->cancel();
    SerialQueue::release(queue_);
    std::lock_guard lock(mutex_);
    if (connection_ && !connection_->lost() && typer_) typer_->restore();
}

bool X11InputEvents::canPost() const {
    std::lock_guard lock(mutex_);
    // Opening on demand is not a change anyone can observe.
    return const_cast<X11InputEvents*>(this)->ready();
}

// Must be called with mutex_ held. It returns false without a server or XTest. Without a usable
// XKB keymap it still returns true, so the pointer and wheel work while keys and text are ignored.
bool X11InputEvents::ready() {
    if (connection_ && connection_->lost()) {
        // The typer was built on the display and the keymap, so it goes before both.
        typer_.reset();
        keymap_.reset();
        connection_.reset();
        // Key presses recorded on the broken connection are not carried over to the new one.
        heldModifiers_.reset();
    }
    if (!connection_) {
        connection_ = X11Connection::open(displayName_);
        if (!connection_) return false;
        Display* display = connection_->display();
        int event = 0, error = 0, major = 0, minor = 0;
        haveXTest_ = XTestQueryExtension(display, &event, &error, &major, &minor);
        int opcode = 0;
        // These are passed in as the version this code was built with and come back as the version
        // the server has.
        major = XkbMajorVersion;
        minor = XkbMinorVersion;
        if (XkbQueryExtension(display, &opcode, &xkbEventBase_, &error, &major, &minor)) {
            XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                            XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
            keymap_ = std::make_unique<XkbKeyMap>();
            if (keymap_->load(display)) {
                typer_ = std::make_unique<X11TextTyper>(display, *keymap_);
            } else {
                keymap_.reset();
            }
        }
    }
    if (!haveXTest_) return false;
    readKeymapChanges();
    return true;
}

// Drains the event queue and reloads the keymap at most once, however many changes were queued.
void X11InputEvents::readKeymapChanges() {
    if (!keymap_) return;
    Display* display = connection_->display();
    bool reload = false;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != xkbEventBase_ + XkbEventCode) continue;
        const auto& xkbEvent = reinterpret_cast<const XkbEvent&>(event);
        if (xkbEvent.any.xkb_type == XkbNewKeyboardNotify) {
            reload = true;
        } else if (xkbEvent.any.xkb_type == XkbMapNotify) {
            // The typer's own borrowing of spare keycodes changes nothing the keymap reader relies on.
            const XkbMapNotifyEvent& map = xkbEvent.map;
            const unsigned int perKey = XkbKeySymsMask | XkbKeyActionsMask | XkbKeyBehaviorsMask |
                                        XkbExplicitComponentsMask;
            // A change counts as the typer's own only if it touches nothing but per-key parts and
            // every changed key range consists of borrowed keycodes. If only the symbols of
            // keycode 250 changed, onlyBorrowed(250, 1) decides; a change that also includes key
            // types always causes a reload.
            bool own = typer_ && (map.changed & ~perKey) == 0;
            if (own && (map.changed & XkbKeySymsMask)) own = typer_->onlyBorrowed(map.first_key_sym, map.num_key_syms);
            if (own && (map.changed & XkbKeyActionsMask)) own = typer_->onlyBorrowed(map.first_key_act, map.num_key_acts);
            if (own && (map.changed & XkbKeyBehaviorsMask)) own = typer_->onlyBorrowed(map.first_key_behavior, map.num_key_behaviors);
            if (own && (map.changed & XkbExplicitComponentsMask)) own = typer_->onlyBorrowed(map.first_key_explicit, map.num_key_explicit);
            if (!own) reload = true;
        }
    }
    // The typer is told only after a successful load, because it works from the same keymap
    // object.
    if (reload && keymap_->load(display) && typer_) typer_->keymapReloaded();
}

std::optional<DesktopPoint> X11InputEvents::pointerLocation() {
    std::lock_guard lock(mutex_);
    if (!ready()) return std::nullopt;
    Display* display = connection_->display();
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, connection_->root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) {
        return std::nullopt;
    }
    return DesktopPoint{static_cast<double>(rootX), static_cast<double>(rootY)};
}

void X11InputEvents::postMotion(DesktopPoint to) {
    if (!finite(to)) return;
    std::lock_guard lock(mutex_);
    if (!ready()) return;
    // Screen -1 means the screen the pointer is on.
    XTestFakeMotionEvent(connection_->display(), -1, toCoordinate(to.x), toCoordinate(to.y), CurrentTime);
    XFlush(connection_->display());
}

// Places the pointer before a button event. It costs a round trip, but avoids sending a motion
// event when the pointer is already there. The comparison uses the rounded coordinates, since
// those are what the server would hold.
void X11InputEvents::moveIfElsewhere(DesktopPoint at) {
    Display* display = connection_->display();
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    const int x = toCoordinate(at.x), y = toCoordinate(at.y);
    if (XQueryPointer(display, connection_->root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask) &&
        rootX == x && rootY == y) {
        return;
    }
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
}

void X11InputEvents::postButton(int button, bool down, DesktopPoint at) {
    unsigned int xButton = 0;
    switch (button) {
    // X numbers the left, middle and right buttons 1, 2 and 3, so buttons 1 and 2 swap places
    // here. Other numbers are dropped.
    case 0: xButton = 1; break;
    case 1: xButton = 3; break;
    case 2: xButton = 2; break;
    default: return;
    }
    if (!finite(at)) return;
    std::lock_guard lock(mutex_);
    if (!ready()) return;
    moveIfElsewhere(at);
    XTestFakeButtonEvent(connection_->display(), xButton, down ? True : False, CurrentTime);
    XFlush(connection_->display());
}

// A code without a keycode is skipped for press and release alike. The keymap is reloaded only in
// ready(), so both halves within one postKey use the same keycode.
void X11InputEvents::pressKey(uint16_t macCode, bool down) {
    const auto name = MacKeyPosition::xkbKeyName(macCode);
    if (!name) return;
    if (const auto keycode = keymap_->keycodeForName(*name)) {
        XTestFakeKeyEvent(connection_->display(), *keycode, down ? True : False, CurrentTime);
    }
}

void X11InputEvents::postKey(uint16_t keyCode, bool down, uint64_t flags) {
    const auto name = MacKeyPosition::xkbKeyName(keyCode);
    if (!name) return;
    std::lock_guard lock(mutex_);
    if (!ready() || !keymap_) return;
    const auto keycode = keymap_->keycodeForName(*name);
    if (!keycode) return;
    Display* display = connection_->display();
    const auto modifiers =
        FlagModifierKeys::plan(keyCode, flags, [this](uint16_t code) { return heldModifiers_.test(code); });
    for (size_t i = 0; i < modifiers.count; ++i) pressKey(modifiers.codes[i], true);
    // Keypad digits type digits whatever Num Lock says: it is locked for the moment of the event.
    const unsigned int numLock = isKeypadDigit(keyCode) ? numLockToLock(display) : 0;
    if (numLock) XkbLockModifiers(display, XkbUseCoreKbd, numLock, numLock);
    XTestFakeKeyEvent(display, *keycode, down ? True : False, CurrentTime);
    // Clears the lock only if it was set here, so a Num Lock the user had on stays on.
    if (numLock) XkbLockModifiers(display, XkbUseCoreKbd, numLock, 0);
    for (size_t i = modifiers.count; i > 0; --i) pressKey(modifiers.codes[i - 1], false);
    // Recorded after the event, so the plan above saw the state from before it. Codes outside 54
    // to 62 are not tracked.
    if (keyCode >= 54 && keyCode <= 62) heldModifiers_.set(keyCode, down);
    XFlush(display);
}

void X11InputEvents::postWheel(int32_t stepsY, int32_t stepsX, bool pixels) {
    std::lock_guard lock(mutex_);
    if (!ready()) return;
    // Planned under the mutex, as wheel_ is shared by the calls.
    const WheelClickPlanner::Clicks clicks = wheel_.plan(stepsY, stepsX, pixels);
    Display* display = connection_->display();
    // Buttons 4 and 5 scroll up and down, 6 and 7 left and right; a wheel step is a press and
    // release. A plan of y = -2 clicks button 5 twice.
    clickButton(display, clicks.y > 0 ? 4 : 5, std::abs(clicks.y));
    clickButton(display, clicks.x > 0 ? 6 : 7, std::abs(clicks.x));
    XFlush(display);
}

void X11InputEvents::postText(std::string_view utf8) {
    if (utf8.empty()) return;
    std::lock_guard lock(mutex_);
    if (!ready() || !typer_) return;
    if (typer_->type(utf8)) scheduleRestore();
}

void X11InputEvents::scheduleRestore() {
    // Each text pushes the restore back, so spares are not returned in the middle of a run of
    // typing.
    if (restoreTask_) restoreTask_->cancel();
    restoreTask_ = queue_->after(kSpareRestoreDelay, [this] { restoreSpares(); });
}

void X11InputEvents::restoreSpares() {
    std::lock_guard lock(mutex_);
    // Runs on the queue, possibly long after the text was sent, so the connection and typer are
    // checked again.
    if (connection_ && !connection_->lost() && typer_) typer_->restore();
}

}  // namespace kestrune
