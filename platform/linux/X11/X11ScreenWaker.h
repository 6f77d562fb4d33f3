#pragma once

#include <string>

namespace kestrune {

// Wakes the X display as user activity would: resets the screen saver (which also restarts its idle
// timer) and, when the server has the DPMS extension enabled, forces the monitors on. Holds nothing
// afterwards. Each call uses a connection of its own, so any thread may call.
class X11ScreenWaker {
public:
    enum class Dpms {
        absent,    // the server has no DPMS extension
        disabled,  // DPMS is switched off: it never blanks the monitors
        forcedOn,  // the monitors were forced on
        failed,    // the server refused to force them on
    };
    struct Result {
        bool screenSaverReset = false;
        Dpms dpms = Dpms::absent;
        // Why nothing was done ("no X display", "X connection lost"); empty otherwise.
        std::string failure;
    };

    // The display named by `displayName`, or $DISPLAY when empty.
    explicit X11ScreenWaker(std::string displayName = {});

    Result wake() const;

private:
    const std::string displayName_;
};

}  // namespace kestrune
