/*
 * Turns the monitors RandR reports into display descriptions, falling back to the whole screen
 * when there are none. displays() keeps a connection under mutex_, replaces it once it is lost,
 * and passes it to the static list(), which takes no lock and also serves callers with a
 * connection of their own. Ids are positions in the sorted result, so they may change when the set
 * of monitors or the primary one does.
 */
#include "platform/linux/X11/X11DisplayListing.h"

#include "platform/linux/X11/X11Connection.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace kestrune {

X11DisplayListing::X11DisplayListing(std::string displayName) : displayName_(std::move(displayName)) {}

X11DisplayListing::~X11DisplayListing() = default;

std::vector<DisplayDescription> X11DisplayListing::list(X11Connection& connection) {
    Display* display = connection.display();
    struct Ranked {
        int rank;  // 0 primary, 1 a monitor of real outputs, 2 a monitor defined by hand (xrandr --setmonitor)
        DisplayDescription description;
    };
    std::vector<Ranked> found;
    int eventBase = 0, errorBase = 0;
    int count = 0;
    XRRMonitorInfo* monitors = nullptr;
    if (XRRQueryExtension(display, &eventBase, &errorBase)) {
        // True asks for active monitors only.
        monitors = XRRGetMonitors(display, connection.root(), True, &count);
    }
    if (monitors) {
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            // An entry without area is skipped and takes up no id.
            if (m.width <= 0 || m.height <= 0) continue;
            DisplayDescription d;
            d.x = m.x;
            d.y = m.y;
            d.width = m.width;
            d.height = m.height;
            d.primary = m.primary != 0;
            if (m.name != None) {
                if (char* name = XGetAtomName(display, m.name)) {
                    d.name = name;
                    XFree(name);
                }
            }
            found.push_back(Ranked{d.primary ? 0 : (m.automatic ? 1 : 2), std::move(d)});
        }
        XRRFreeMonitors(monitors);
    }
    // The screen size below comes from Xlib's local record and would be available even after a
    // break, so a lost connection is ruled out first; otherwise it would pass for a real display.
    if (found.empty() && !connection.lost()) {
        // No RandR (or no monitor reported): the whole screen is the one display.
        DisplayDescription d;
        d.width = DisplayWidth(display, DefaultScreen(display));
        d.height = DisplayHeight(display, DefaultScreen(display));
        d.primary = true;
        d.name = "screen";
        if (d.width > 0 && d.height > 0) found.push_back(Ranked{0, std::move(d)});
    }
    // The primary monitor first, then the monitors of real outputs, then those defined by hand, each group
    // in the server's order.
    std::stable_sort(found.begin(), found.end(), [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
    std::vector<DisplayDescription> result;
    result.reserve(found.size());
    for (auto& r : found) {
        // The size before the push gives the id, so ids run from 1 without gaps. Monitors reported
        // as hand-defined, real output, primary have ranks 2, 1, 0 and end up with ids 3, 2, 1.
        r.description.id = static_cast<int64_t>(result.size()) + 1;
        result.push_back(std::move(r.description));
    }
    return result;
}

std::vector<DisplayDescription> X11DisplayListing::displays() {
    std::lock_guard lock(mutex_);
    if (connection_ && connection_->lost()) connection_.reset();
    if (!connection_) connection_ = X11Connection::open(displayName_);
    if (!connection_) return {};
    auto result = list(*connection_);
    // A break during the listing can leave it incomplete, so the result is dropped and the next
    // call reconnects.
    if (connection_->lost()) {
        connection_.reset();
        return {};
    }
    return result;
}

}  // namespace kestrune
