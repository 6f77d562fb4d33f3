/*
 * Types a password into the screen locker and reports whether the session unlocked. unlock puts
 * the request in pending_ and posts runNext to a serial queue; runNext takes one request and run
 * checks the lock, wakes the display, checks the layout, checks the lock again, types and polls
 * for the result. stopMutex_ guards both pending_ and stopping_, and setting the flag cuts the
 * pauses short. A request taken by runNext or left for the destructor has its password wiped
 * before its completion is called.
 */
#include "platform/linux/X11/UnlockController.h"

#include "platform/linux/X11/PasswordKeystrokes.h"
#include "platform/linux/X11/X11Connection.h"
#include "platform/linux/X11/X11KeyboardGrab.h"
#include "platform/Power/PowerControlling.h"
#include "platform/Runtime/SecretText.h"
#include "platform/Runtime/SerialQueue.h"

#include <X11/extensions/XTest.h>

namespace kestrune {

namespace {

// "notLocked" also covers a display that cannot be opened and a controller that is stopping.
// "layout" means the keymap was unreadable or a character has no stroke, and "wrongPassword" that
// the session was still locked after typing or after typing was cut short.
Unlocking::Outcome failure(const char* reason) { return Unlocking::Outcome{false, std::string(reason)}; }

}  // namespace

UnlockController::UnlockController(std::string displayName, std::shared_ptr<PowerControlling> power, LogHook log)
    : UnlockController(std::move(displayName), std::move(power), std::move(log), Timings{}) {}

UnlockController::UnlockController(std::string displayName, std::shared_ptr<PowerControlling> power, LogHook log,
                                   Timings timings)
    : displayName_(std::move(displayName)),
      power_(std::move(power)),
      timings_(timings),
      queue_(std::make_unique<SerialQueue>("kestrune.unlock")) {
    log_.set(std::move(log));
}

UnlockController::~UnlockController() {
    {
        // Set under the mutex that pause() waits with, so a pause about to sleep cannot miss the
        // notification.
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopChanged_.notify_all();
    SerialQueue::release(queue_);
    std::deque<Request> left;
    {
        std::lock_guard lock(stopMutex_);
        // Requests still here were never run. They are swapped out under the lock and answered
        // after it is released, so a completion does not run with stopMutex_ held.
        left.swap(pending_);
    }
    for (Request& request : left) {
        request.password->wipe();
        if (request.completion) request.completion(failure("notLocked"));
    }
}

void UnlockController::unlock(const std::string& password, std::function<void(Outcome)> completion) {
    {
        std::lock_guard lock(stopMutex_);
        // The password goes into pending_ rather than into the posted task, so the destructor can
        // still reach and wipe it if the task never runs.
        pending_.push_back(Request{std::make_unique<SecretText>(password), std::move(completion)});
    }
    queue_->post([this] { runNext(); });
}

void UnlockController::runNext() {
    Request request;
    {
        std::lock_guard lock(stopMutex_);
        if (pending_.empty()) return;
        request = std::move(pending_.front());
        pending_.pop_front();
    }
    // Once the controller is stopping, a request is answered without touching the display.
    Outcome outcome = stopping() ? failure("notLocked") : run(*request.password);
    request.password->wipe();
    if (request.completion) request.completion(std::move(outcome));
}

Unlocking::Outcome UnlockController::run(const SecretText& password) {
    log_("unlock: request (password: <redacted>, " + std::to_string(password.size()) + " chars)");
    if (!power_ || !power_->isLocked()) {
        log_("unlock: not locked");
        return failure("notLocked");
    }
    auto connection = X11Connection::open(displayName_);
    if (!connection) {
        log_("unlock: no X display; nothing typed");
        return failure("notLocked");
    }
    // The lock state alone is not enough: with no locker grabbing the keyboard, the strokes would
    // go to whichever window has the focus and could show the password there.
    if (!lockerHoldsKeyboard(*connection)) {
        log_("unlock: the session is marked locked but no screen locker holds the keyboard; nothing typed");
        return failure("notLocked");
    }
    power_->wakeDisplay();
    nudgePointer(*connection);
    pause(timings_.settle);

    auto keystrokes =
        PasswordKeystrokes::forActiveLayout(connection->display(), [this](std::string_view line) { log_(line); });
    if (!keystrokes) {
        log_("unlock: the keyboard map cannot be read; nothing typed");
        return failure("layout");
    }
    // The whole password is checked before the first key, so a partial one is not submitted as a
    // failed attempt.
    if (!keystrokes->canType(password.view())) {
        log_("unlock: password contains characters the active layout can't type");
        return failure("layout");
    }
    // The state may have changed during the settle: type only into a locker that is still there.
    if (stopping() || !power_->isLocked() || !lockerHoldsKeyboard(*connection)) {
        log_("unlock: no longer locked by a screen locker before typing; nothing typed");
        return failure("notLocked");
    }
    const bool typed = keystrokes->type(connection->display(), password.view(),
                                       [this](std::chrono::milliseconds duration) { return pause(duration); });
    // Return was not pressed in this case, so the current lock state decides the outcome.
    if (!typed) {
        log_("unlock: stopped while typing");
        return power_->isLocked() ? failure("wrongPassword") : Outcome{true, std::nullopt};
    }
    log_("unlock: typed, waiting for lock state to clear");
    // Waits before each check, so the total wait is at most about polls times poll. While
    // stopping, pause() returns at once and the remaining checks run without delay.
    for (int poll = 0; poll < timings_.polls; ++poll) {
        pause(timings_.poll);
        if (!power_->isLocked()) {
            log_("unlock: ok");
            return Outcome{true, std::nullopt};
        }
    }
    log_("unlock: still locked after typing");
    return failure("wrongPassword");
}

bool UnlockController::lockerHoldsKeyboard(X11Connection& connection) {
    // The order matters: a lost connection is not asked about its grab.
    return !connection.lost() && keyboardGrabbedByAnotherClient(connection.display());
}

void UnlockController::nudgePointer(X11Connection& connection) {
    Display* display = connection.display();
    int event = 0, error = 0, major = 0, minor = 0;
    // Without XTest the nudge is skipped and the unlock goes on.
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) return;
    Window root = 0, child = 0;
    int x = 200, y = 200, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    // False means the pointer is on another screen, so a fixed point is used instead.
    if (!XQueryPointer(display, connection.root(), &root, &child, &x, &y, &windowX, &windowY, &mask)) {
        x = 200;
        y = 200;
    }
    // Screen -1 means the screen the pointer is on. Flushing and pausing between the two moves
    // makes them reach the server as separate motions.
    XTestFakeMotionEvent(display, -1, x + 1, y + 1, CurrentTime);
    XFlush(display);
    pause(timings_.nudgeStep);
    XTestFakeMotionEvent(display, -1, x - 1, y - 1, CurrentTime);
    XFlush(display);
    pause(timings_.nudgeStep);
}

bool UnlockController::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(stopMutex_);
    // True means the full time passed, false that the controller is stopping. The predicate
    // ignores spurious wake-ups and ends the wait immediately if the flag was already set.
    return !stopChanged_.wait_for(lock, duration, [this] { return stopping_; });
}

bool UnlockController::stopping() {
    std::lock_guard lock(stopMutex_);
    return stopping_;
}

}  // namespace kestrune
