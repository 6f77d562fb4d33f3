#include "platform/linux/X11/X11ScreenWaker.h"

#include "platform/linux/X11/X11Connection.h"

#include <X11/extensions/dpms.h>

namespace kestrune {

X11ScreenWaker::X11ScreenWaker(std::string displayName) : displayName_(std::move(displayName)) {}

X11ScreenWaker::Result X11ScreenWaker::wake() const {
    Result result;
    auto connection = X11Connection::open(displayName_);
    if (!connection) {
        result.failure = "no X display";
        return result;
    }
    Display* display = connection->display();
    X11ErrorTrap trap(display);
    XResetScreenSaver(display);
    if (trap.failed() || connection->lost()) {
        result.failure = connection->lost() ? "X connection lost" : "screen saver reset refused";
        return result;
    }
    result.screenSaverReset = true;

    int eventBase = 0, errorBase = 0;
    if (!DPMSQueryExtension(display, &eventBase, &errorBase) || !DPMSCapable(display)) return result;
    CARD16 level = 0;
    BOOL enabled = False;
    if (!DPMSInfo(display, &level, &enabled) || !enabled) {
        result.dpms = Dpms::disabled;
        return result;
    }
    trap.clear();
    DPMSForceLevel(display, DPMSModeOn);
    result.dpms = trap.failed() || connection->lost() ? Dpms::failed : Dpms::forcedOn;
    return result;
}

}  // namespace kestrune
