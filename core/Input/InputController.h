#pragma once

#include "core/Input/HeldInput.h"
#include "core/Input/InputInjecting.h"
#include "core/Input/MouseAction.h"
#include "core/Input/PointerPositionCache.h"
#include "core/Input/RecoveryService.h"
#include "core/Input/ScrollPlanner.h"
#include "platform/Input/InputEventPosting.h"
#include "platform/Runtime/HostClock.h"
#include "platform/Video/DisplayListing.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune {

// The one place that posts input on the desktop: pointer moves, clicks, button presses and releases,
// scrolling, keys and typed text, each posted at once on the caller's thread through the desktop's
// input events. It keeps the record of what it holds down (buttons, keys, modifier keys) so that
// anything left pressed can be released later. Callers may come from any thread: the held record and the
// pointer cache share one lock, the scroll planner has its own, and no event is posted under either.
class InputController final : public InputInjecting, public HeldInputReleasing {
public:
    // Reports each change of the held record (also one that changed nothing) with its sequence number,
    // which grows with every change: a report may arrive after a later one, and the later one wins.
    using HeldChange = std::function<void(const HeldInput& held, uint64_t sequence)>;

    // No events (or events that cannot be posted): nothing is posted, as on a desktop without input.
    InputController(std::shared_ptr<InputEventPosting> events, std::shared_ptr<DisplayListing> displays,
                    Clock clock = monotonicSeconds);

    // InputInjecting (and HeldInputReleasing::isTrusted): whether events can be posted.
    bool isTrusted() const override;
    void moveCursor(double dx, double dy) override;
    void moveCursorToNormalized(double x, double y, int64_t display) override;
    void click(const std::string& button, int64_t count) override;
    void drag(const std::string& button, bool down) override;
    void scroll(double dx, double dy, ScrollUnit unit, std::optional<ScrollPhase> phase) override;
    // Key codes outside 0...65535 post and record nothing.
    void key(int64_t keycode, bool down, const std::vector<std::string>& mods) override;
    void type(const std::string& text) override;

    // HeldInputReleasing: releases every modifier, then every key, then every button of the record (it need
    // not be this controller's own), each key-up with the flags of the modifiers still held; then empties
    // the controller's record.
    void releaseHeld(const HeldInput& held) override;

    HeldInput currentHeld() const;
    void setOnHeldChange(HeldChange onHeldChange);

    // The flag word of the phone's modifier names ("shift", "ctrl", "alt", "cmd", "fn", exactly).
    static uint64_t flags(const std::vector<std::string>& mods);
    // Modifier key codes (54...63) are kept apart from the ordinary keys in the held record.
    static bool isModifier(int64_t keycode) { return keycode >= 54 && keycode <= 63; }

private:
    bool hasSource() const;
    DesktopPoint currentPosition();
    void rememberPosted(DesktopPoint point);
    void post(const MouseAction& action);
    void dragButton(MouseButton button, bool down);
    void postAndRemember(DesktopPoint point);
    // Applies the change to the held record under the lock, then reports the result outside it.
    template <class Change>
    void updateHeld(Change&& change);
    void updateKey(int64_t keycode, bool down);
    void updateButton(int64_t code, bool down);

    const std::shared_ptr<InputEventPosting> events_;
    const std::shared_ptr<DisplayListing> displays_;
    const Clock clock_;

    mutable std::mutex heldMutex_;  // held_, positionCache_, sequence_, onHeldChange_
    HeldInput held_;
    PointerPositionCache positionCache_;
    uint64_t sequence_ = 0;
    std::shared_ptr<const HeldChange> onHeldChange_;

    std::mutex scrollMutex_;
    ScrollPlanner scrollPlanner_;
};

}  // namespace kestrune
