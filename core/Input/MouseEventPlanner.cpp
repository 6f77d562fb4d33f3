/*
 * Works out which mouse events one action becomes, from the arguments alone. A click gives a down
 * and up pair, a press or release a single event, all at the given position, while a move goes to
 * its own target and becomes a drag if a button is held. The held codes compared here are the
 * numbers that code returns, so the two must stay in step.
 */
#include "core/Input/MouseEventPlanner.h"

#include <algorithm>

namespace kestrune {

namespace {

uint32_t downType(MouseButton button) {
    switch (button) {
        case MouseButton::right: return MouseEventType::rightDown;
        case MouseButton::center: return MouseEventType::otherDown;
        case MouseButton::left: break;
    }
    return MouseEventType::leftDown;
}

uint32_t upType(MouseButton button) {
    switch (button) {
        case MouseButton::right: return MouseEventType::rightUp;
        case MouseButton::center: return MouseEventType::otherUp;
        case MouseButton::left: break;
    }
    return MouseEventType::leftUp;
}

// Brings the count into 1 to 3: 0 and -4 give 1, 2 stays 2, and 7 gives 3.
int64_t limitedClickCount(int64_t count) {
    if (count < 2) return 1;
    return std::min(count, MouseEventPlanner::maxClickCount);
}

// The second spec only fills the array; a count of 1 keeps it out of specs().
MouseEventPlan one(const MouseEventSpec& spec) { return {{spec, MouseEventSpec{}}, 1}; }

bool holds(std::span<const int64_t> held, int64_t code) {
    return std::find(held.begin(), held.end(), code) != held.end();
}

}  // namespace

namespace MouseEventPlanner {

MouseEventPlan plan(const MouseAction& action, std::span<const int64_t> heldButtons, DesktopPoint position) {
    if (const auto* click = std::get_if<mouse::Click>(&action)) {
        const int64_t state = limitedClickCount(click->count);
        const auto number = static_cast<uint32_t>(click->button);
        return {{MouseEventSpec{downType(click->button), number, state, position},
                 MouseEventSpec{upType(click->button), number, state, position}},
                2};
    }
    if (const auto* press = std::get_if<mouse::Press>(&action))
        return one(MouseEventSpec{downType(press->button), static_cast<uint32_t>(press->button), 1, position});
    if (const auto* release = std::get_if<mouse::Release>(&action))
        return one(MouseEventSpec{upType(release->button), static_cast<uint32_t>(release->button), 1, position});
    const auto& move = std::get<mouse::Move>(action);
    // One drag event is made however many buttons are held, the lowest code winning: with 2 and 0
    // held, the move is a leftDragged.
    if (holds(heldButtons, 0)) return one(MouseEventSpec{MouseEventType::leftDragged, 0, 1, move.to});
    if (holds(heldButtons, 1)) return one(MouseEventSpec{MouseEventType::rightDragged, 1, 1, move.to});
    if (holds(heldButtons, 2)) return one(MouseEventSpec{MouseEventType::otherDragged, 2, 1, move.to});
    return one(MouseEventSpec{MouseEventType::moved, 0, 0, move.to});
}

int64_t code(MouseButton button) {
    switch (button) {
        case MouseButton::right: return 1;
        case MouseButton::center: return 2;
        case MouseButton::left: break;
    }
    return 0;
}

MouseButton button(std::string_view name) { return name == "right" ? MouseButton::right : MouseButton::left; }

}  // namespace MouseEventPlanner

}  // namespace kestrune
