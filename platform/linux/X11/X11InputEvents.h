#pragma once

#include "platform/Input/InputEventPosting.h"
#include "platform/linux/X11/WheelClickPlanner.h"

#include <bitset>
#include <memory>
#include <mutex>
#include <string>

namespace kestrune {

class Cancellable;
class SerialQueue;
class X11Connection;
class X11TextTyper;
class XkbKeyMap;

// Posts input with XTest on an X connection of its own, opened at the first call (and again after the
// connection broke). Keys go by position: a Mac key code becomes the XKB key at the same place on the
// keyboard (MacKeyPosition), then the keycode of that key in the running keymap, read again whenever the
// keymap changes. The modifiers a key event's flags ask for are pressed just before it and released just
// after it, unless already down through their own key codes. The keypad's digits and decimal point type
// themselves, as on a Mac keypad: when Num Lock is off it is locked just for their event. Text goes
// through X11TextTyper; wheel steps become clicks of buttons 4 to 7 (WheelClickPlanner). Calls may come
// from any thread: one mutex guards the connection; each call ends with the requests flushed to the
// server.
class X11InputEvents final : public InputEventPosting {
public:
    explicit X11InputEvents(std::string displayName = {});
    ~X11InputEvents() override;

    bool canPost() const override;
    std::optional<DesktopPoint> pointerLocation() override;
    void postMotion(DesktopPoint to) override;
    void postButton(int button, bool down, DesktopPoint at) override;
    void postKey(uint16_t keyCode, bool down, uint64_t flags) override;
    void postWheel(int32_t stepsY, int32_t stepsX, bool pixels) override;
    void postText(std::string_view utf8) override;

    // How long spare keycodes keep the symbols text gave them after typing pauses, in seconds.
    static constexpr double kSpareRestoreDelay = 0.5;

private:
    bool ready();          // under mutex_: the connection is open, XTest present, the keymap current
    void readKeymapChanges();
    void pressKey(uint16_t macCode, bool down);
    void moveIfElsewhere(DesktopPoint at);
    void scheduleRestore();
    void restoreSpares();

    const std::string displayName_;
    mutable std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
    bool haveXTest_ = false;
    int xkbEventBase_ = 0;
    std::unique_ptr<XkbKeyMap> keymap_;
    std::unique_ptr<X11TextTyper> typer_;
    std::bitset<128> heldModifiers_;  // Mac modifier key codes down through this layer
    WheelClickPlanner wheel_;
    std::unique_ptr<SerialQueue> queue_;  // restores spare keycodes once typing has paused
    std::shared_ptr<Cancellable> restoreTask_;
};

}  // namespace kestrune
