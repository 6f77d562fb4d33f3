/*
 * Turns pointer, scroll, key and text requests into desktop events and keeps a record of what is
 * held down. A pointer move starts from the cached or live position, is fitted onto the displays,
 * planned, posted and then remembered as the start of the next move. The held record feeds back
 * into later events as key flags and as input to the mouse plan, so the order of posting and
 * recording matters. The held record, position cache and change callback share one lock; the
 * scroll planner has its own.
 */
#include "core/Input/InputController.h"

#include "core/Input/DisplayClamp.h"
#include "core/Input/MouseEventPlanner.h"
#include "core/Input/TypePlan.h"
#include "core/Input/VirtualKeycode.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrune {

namespace {

const std::vector<std::string> noMods;
const std::vector<std::string> shiftMods{"shift"};

// The flag a modifier key adds to its own down event and takes from its own up event.
uint64_t ownFlag(int64_t keycode) {
    switch (keycode) {
        case 55: return EventFlag::command;
        case 56: return EventFlag::shift;
        case 57: return EventFlag::capsLock;
        case 58: return EventFlag::option;
        case 59: return EventFlag::control;
        case 60: return EventFlag::shift;
        case 61: return EventFlag::option;
        case 62: return EventFlag::control;
        case 63: return EventFlag::function;
        default: return 0;
    }
}

// The flag a held modifier adds to every key event: only Command, Shift, Option and Control count.
uint64_t heldFlag(int64_t keycode) {
    switch (keycode) {
        case 55: return EventFlag::command;
        case 56: return EventFlag::shift;
        case 58: return EventFlag::option;
        case 59: return EventFlag::control;
        default: return 0;
    }
}

// A repeated down for a code already listed changes nothing, so the code keeps its first-press
// place and a single release removes it.
void addOnce(std::vector<int64_t>& list, int64_t code) {
    if (std::find(list.begin(), list.end(), code) == list.end()) list.push_back(code);
}

void removeAll(std::vector<int64_t>& list, int64_t code) { std::erase(list, code); }

bool isFinite(DesktopPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

// The event poster and the display listing may be null; the methods check before using them. An
// empty clock is replaced by monotonicSeconds.
InputController::InputController(std::shared_ptr<InputEventPosting> events, std::shared_ptr<DisplayListing> displays,
                                 Clock clock)
    : events_(std::move(events)), displays_(std::move(displays)), clock_(clock ? std::move(clock) : monotonicSeconds) {}

// Also false when there is no poster, so the methods that post test this before they dereference
// events_.
bool InputController::hasSource() const { return events_ && events_->canPost(); }

bool InputController::isTrusted() const { return hasSource(); }

// Unknown names add no flag and a repeated name changes nothing, so the order and number of names
// do not matter.
uint64_t InputController::flags(const std::vector<std::string>& mods) {
    uint64_t flags = 0;
    for (const auto& name : mods) {
        if (name == "shift") flags |= EventFlag::shift;
        else if (name == "ctrl") flags |= EventFlag::control;
        else if (name == "alt") flags |= EventFlag::option;
        else if (name == "cmd") flags |= EventFlag::command;
        else if (name == "fn") flags |= EventFlag::function;
    }
    return flags;
}

HeldInput InputController::currentHeld() const {
    std::lock_guard lock(heldMutex_);
    return held_;
}

void InputController::setOnHeldChange(HeldChange onHeldChange) {
    // The callback is shared so that updateHeld can take it under the lock and call it afterwards:
    // a callback replaced in the meantime stays alive until that call returns. An empty function
    // becomes a null pointer, which means no report.
    auto shared = onHeldChange ? std::make_shared<const HeldChange>(std::move(onHeldChange)) : nullptr;
    std::lock_guard lock(heldMutex_);
    onHeldChange_ = std::move(shared);
}

template <class Change>
void InputController::updateHeld(Change&& change) {
    std::shared_ptr<const HeldChange> report;
    HeldInput copy;
    uint64_t sequence = 0;
    {
        std::lock_guard lock(heldMutex_);
        change(held_);
        // Numbered under the same lock as the change, so a higher number means a later state.
        // Reports run outside the lock and may overtake each other: a receiver that has seen 5 can
        // tell that 4 is stale. The count moves on even when no callback is set.
        sequence = ++sequence_;
        report = onHeldChange_;
        if (report) copy = held_;
    }
    // Never under the lock: the callback may take its time or call back into the controller.
    if (report) (*report)(copy, sequence);
}

void InputController::updateKey(int64_t keycode, bool down) {
    updateHeld([&](HeldInput& held) {
        // Press and release choose the list by the same test, so a release looks where the press
        // was recorded.
        auto& list = isModifier(keycode) ? held.modifiers : held.keys;
        if (down)
            addOnce(list, keycode);
        else
            removeAll(list, keycode);
    });
}

void InputController::updateButton(int64_t code, bool down) {
    updateHeld([&](HeldInput& held) {
        if (down)
            addOnce(held.buttons, code);
        else
            removeAll(held.buttons, code);
    });
}

// Pointer -------------------------------------------------------------------------------------------

DesktopPoint InputController::currentPosition() {
    const double now = clock_();
    {
        // A fresh cached position wins whatever the live one is: the desktop is not asked (on X that is a
        // round trip to the server for every move of a quick gesture).
        std::lock_guard lock(heldMutex_);
        if (const auto cached = positionCache_.fresh(now)) return *cached;
    }
    // The desktop is asked with the lock released, so a slow answer does not block other users of
    // the held state. Without a poster or a known location, the default point stands in.
    const DesktopPoint live = (events_ ? events_->pointerLocation() : std::nullopt).value_or(DesktopPoint{});
    std::lock_guard lock(heldMutex_);
    return positionCache_.resolve(live, now);
}

void InputController::rememberPosted(DesktopPoint point) {
    const double now = clock_();
    std::lock_guard lock(heldMutex_);
    // Point and time change together under the lock, so a reader cannot pair a new point with an
    // old time. While the entry is fresh, quick moves add up: from x 100, two moves of 5 give 105
    // and then 110, even if the desktop still reports 100.
    positionCache_.position = point;
    positionCache_.postedAt = now;
}

void InputController::post(const MouseAction& action) {
    // At most the three buttons are held; copied without allocating.
    std::array<int64_t, 3> buttons{};
    std::size_t count = 0;
    {
        // This lock ends before currentPosition is called, because that method takes heldMutex_
        // itself.
        std::lock_guard lock(heldMutex_);
        for (int64_t code : held_.buttons)
            if (count < buttons.size()) buttons[count++] = code;
    }
    const DesktopPoint position = currentPosition();
    const auto plan = MouseEventPlanner::plan(action, std::span<const int64_t>(buttons.data(), count), position);
    if (!hasSource()) return;
    for (const auto& spec : plan.specs()) {
        switch (spec.type) {
            case MouseEventType::leftDown:
            case MouseEventType::rightDown:
            case MouseEventType::otherDown:
                events_->postButton(static_cast<int>(spec.button), true, spec.position);
                break;
            case MouseEventType::leftUp:
            case MouseEventType::rightUp:
            case MouseEventType::otherUp:
                events_->postButton(static_cast<int>(spec.button), false, spec.position);
                break;
            default:
                // A move, or a drag: on this desktop a drag is a motion while the button is held.
                events_->postMotion(spec.position);
                break;
        }
    }
}

void InputController::postAndRemember(DesktopPoint point) {
    // A position that is not a number is never posted.
    if (!isFinite(point)) return;
    // Posting comes first because the plan reads the current position: remembering the target
    // earlier would make the move appear to start where it ends.
    post(mouse::Move{point});
    rememberPosted(point);
}

void InputController::moveCursor(double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    DesktopPoint p = currentPosition();
    p.x += dx;
    p.y += dy;
    // The sum is clamped before it is remembered, so overshoot does not build up: at x 1919 on a
    // single display 1920 wide, a move of 50 stays at 1919 and a following -10 gives 1909. With no
    // display listed there are no rectangles, and the point passes unchanged.
    const auto rects = DisplayClamp::activeDisplays(displays_ ? displays_->displays() : std::vector<DisplayDescription>{});
    postAndRemember(DisplayClamp::clamp(p, rects));
}

void InputController::moveCursorToNormalized(double x, double y, int64_t display) {
    const DisplayRect rect =
        DisplayClamp::bounds(display, displays_ ? displays_->displays() : std::vector<DisplayDescription>{});
    // Without any display there is nowhere to place the pointer.
    if (rect.isEmpty()) return;
    postAndRemember(DisplayClamp::point(x, y, rect));
}

void InputController::click(const std::string& button, int64_t count) {
    post(mouse::Click{MouseEventPlanner::button(button), count});
}

void InputController::drag(const std::string& button, bool down) { dragButton(MouseEventPlanner::button(button), down); }

void InputController::dragButton(MouseButton button, bool down) {
    if (down)
        post(mouse::Press{button});
    else
        post(mouse::Release{button});
    // Recorded after posting, so the plan for a press does not yet see its own button as held, and
    // the plan for a release still does.
    updateButton(MouseEventPlanner::code(button), down);
}

// Scrolling ---------------------------------------------------------------------------------------------

void InputController::scroll(double dx, double dy, ScrollUnit unit, std::optional<ScrollPhase> phase) {
    if (!hasSource()) return;
    ScrollEventPlan plan;
    {
        std::lock_guard lock(scrollMutex_);
        // Only the planning is under the lock; the resulting steps are posted after it is
        // released.
        plan = scrollPlanner_.plan(dx, dy, unit, phase);
    }
    for (const auto& spec : plan.specs()) {
        // Phases change no event here: an event without steps scrolls nothing.
        if (spec.wheelY == 0 && spec.wheelX == 0) continue;
        events_->postWheel(spec.wheelY, spec.wheelX, spec.units == 0);
    }
}

// Keys and text ------------------------------------------------------------------------------------------

void InputController::key(int64_t keycode, bool down, const std::vector<std::string>& mods) {
    if (!hasSource()) return;
    // A key event carries a 16-bit key code: other codes are ignored.
    if (keycode < 0 || keycode > 65535) return;
    uint64_t eventFlags = flags(mods);
    {
        std::lock_guard lock(heldMutex_);
        // Held modifiers join the named ones: with 55 held, a key sent with "shift" carries both
        // the command and shift flags.
        for (int64_t held : held_.modifiers) eventFlags |= heldFlag(held);
    }
    // A modifier being released is still in the held list here, so the loop above has just added
    // its flag. Releasing 56 therefore gains shift from the loop and loses it again here, and its
    // up event goes out without it.
    if (keycode >= 55 && keycode <= 63) {
        if (down)
            eventFlags |= ownFlag(keycode);
        else
            eventFlags &= ~ownFlag(keycode);
    }
    events_->postKey(static_cast<uint16_t>(keycode), down, eventFlags);
    // Must follow the flag work above, which expects the state from before this event.
    updateKey(keycode, down);
}

void InputController::type(const std::string& text) {
    for (const auto& step : TypePlan::steps(text)) {
        if (const auto* keyStep = std::get_if<typing::Key>(&step)) {
            // A shifted step becomes four events: shift down, key down, key up, shift up. The
            // shift goes through key as well, so it enters the held record and is reported like a
            // pressed key.
            if (keyStep->shift) key(VirtualKeycode::shift, true, noMods);
            const auto& mods = keyStep->shift ? shiftMods : noMods;
            key(keyStep->keycode, true, mods);
            key(keyStep->keycode, false, mods);
            if (keyStep->shift) key(VirtualKeycode::shift, false, noMods);
        } else if (hasSource()) {
            events_->postText(std::get<typing::Unicode>(step).text);
        }
    }
}

void InputController::releaseHeld(const HeldInput& held) {
    // Modifiers go first: each release also takes the code out of the held record, so the key
    // releases that follow no longer pick up its flag.
    for (int64_t code : held.modifiers) key(code, false, noMods);
    for (int64_t code : held.keys) key(code, false, noMods);
    for (int64_t code : held.buttons) dragButton(code == 1 ? MouseButton::right : MouseButton::left, false);
    // When events cannot be posted, key returns before it records anything, so this clears what is
    // left. It also sends a final report of the empty state, even if nothing was held.
    updateHeld([](HeldInput& own) { own = HeldInput{}; });
}

}  // namespace kestrune
