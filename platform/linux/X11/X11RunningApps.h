#pragma once

#include "platform/Apps/RunningAppsSource.h"
#include "platform/linux/Apps/DesktopEntryIndex.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrune {

class X11Connection;
class X11EventThread;

// The running apps as the window manager lists them (EWMH): the ordinary windows of _NET_CLIENT_LIST that
// do not skip the taskbar, each named by its desktop file (found through _GTK_APPLICATION_ID,
// _KDE_NET_WM_DESKTOP_FILE or WM_CLASS) or else by its WM_CLASS class; the front app is that of
// _NET_ACTIVE_WINDOW; icons come from _NET_WM_ICON; activation asks the window manager, as a pager does.
// Changes are seen as property changes on the root window, on a thread and connection of their own.
class X11RunningApps final : public RunningAppsSource {
public:
    static constexpr int iconSide = 64;

    explicit X11RunningApps(std::string displayName = {}, std::unique_ptr<DesktopEntryIndex> entries = nullptr);
    ~X11RunningApps() override;

    std::vector<RunningApp> regularApps() override;
    std::optional<std::string> frontmostId() override;
    std::optional<std::vector<std::uint8_t>> iconPng(const std::string& id) override;
    bool activate(const std::string& id) override;
    void setEventHandler(EventHandler handler) override;

private:
    struct AppWindow {
        unsigned long window = 0;  // the X window
        RunningApp app;
    };
    struct Atoms;

    bool ensureConnection();
    // Under mutex_: the regular windows in the window manager's order, with their apps.
    std::vector<AppWindow> appWindows(bool stackingOrder);
    std::optional<RunningApp> appOf(unsigned long window);
    bool isRegular(unsigned long window);
    std::optional<std::string> frontmostLocked();
    // On the event thread, after root property changes.
    void rootChanged(bool clientList, bool activeWindow);

    const std::string displayName_;
    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<Atoms> atoms_;
    std::unique_ptr<DesktopEntryIndex> entries_;

    std::mutex handlerMutex_;
    EventHandler handler_;
    std::set<std::string> knownIds_;  // the event thread's view of the running apps
    std::unique_ptr<X11EventThread> watcher_;
};

}  // namespace kestrune
