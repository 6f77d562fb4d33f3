#include "platform/linux/X11/X11KeyboardGrab.h"

#include <X11/Xlib.h>

namespace kestrune {

bool keyboardGrabbedByAnotherClient(Display* display) {
    const int result = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync,
                                      CurrentTime);
    if (result == GrabSuccess) {
        XUngrabKeyboard(display, CurrentTime);
        XSync(display, False);
        return false;
    }
    // AlreadyGrabbed, or frozen by another client's grab: someone else has the keyboard.
    return result == AlreadyGrabbed || result == GrabFrozen;
}

}  // namespace kestrune
