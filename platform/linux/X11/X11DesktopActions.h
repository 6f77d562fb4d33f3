#pragma once

#include "platform/Actions/DesktopActions.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kestrune {

class X11Connection;

// The phone's shortcut buttons on an X11 desktop, on an X connection of its own (opened at the first call,
// and again after it broke). Workspaces and the shown desktop go through the window manager's EWMH
// properties (_NET_CURRENT_DESKTOP, _NET_SHOWING_DESKTOP) as the requests a pager sends, and only when a
// running window manager says it supports them. Keys are tapped with XTest through the keycode that gives
// the keysym (Super_L, Print, the XF86 media and brightness keysyms); a keysym no key gives is lent a
// spare keycode (one without symbols), which keeps it until this object goes, so that no client reads
// a changed keymap while a tap is on its way. One mutex guards the connection.
class X11DesktopActions final : public DesktopActions {
public:
    explicit X11DesktopActions(std::string displayName = {});
    ~X11DesktopActions() override;

    bool moveWorkspace(int step) override;
    bool toggleShowingDesktop() override;
    bool tapKey(DesktopKey key, uint64_t flags) override;
    std::vector<std::string> keyTexts() override;

    // The keysym of a desktop key.
    static unsigned long keysymOf(DesktopKey key);

private:
    bool ready();  // under mutex_: the connection is open and XTest present
    bool supported(const char* atomName);
    unsigned long keycodeFor(unsigned long keysym);

    const std::string displayName_;
    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
    bool haveXTest_ = false;
    std::map<unsigned long, unsigned char> lent_;  // keysym -> spare keycode lent to it
};

}  // namespace kestrune
