/*
 * Gathers the screen's top-level windows and their sizes. Ids come from the window manager's
 * stacking list or, when that can't be read, from the root's children; each id is then looked up
 * on the server.
 */
#include "platform/linux/X11/X11WindowList.h"

#include "platform/linux/X11/X11Connection.h"
#include "platform/linux/X11/X11Properties.h"

#include <X11/Xatom.h>

#include <algorithm>

namespace kestrune {

std::vector<X11WindowList::Entry> X11WindowList::list(X11Connection& connection) {
    Display* display = connection.display();
    const Window root = connection.root();

    std::vector<Window> bottomToTop;
    const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    if (auto clients = X11Properties::cardinals(display, root, stacking, XA_WINDOW)) {
        bottomToTop.assign(clients->begin(), clients->end());
    } else {
        X11ErrorTrap trap(display);
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) && children) {
            bottomToTop.assign(children, children + count);
        }
        if (children) XFree(children);
    }

    std::vector<Entry> windows;
    // Both sources run bottom to top, so walking backwards gives the front window first.
    for (auto it = bottomToTop.rbegin(); it != bottomToTop.rend(); ++it) {
        // A trap for each window keeps one that has vanished from marking the next as failed.
        X11ErrorTrap trap(display);
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, *it, &attributes) || trap.failed()) continue;  // gone meanwhile
        // InputOnly windows never show pixels.
        if (attributes.c_class == InputOnly) continue;
        windows.push_back(Entry{*it, attributes.width, attributes.height});
    }
    return windows;
}

}  // namespace kestrune
