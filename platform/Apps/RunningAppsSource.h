#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// One regular app of the desktop: an app with at least one ordinary window that shows in the taskbar.
struct RunningApp {
    std::string id;    // the app's identifier (its desktop file id when one is known)
    std::string name;  // its display name

    bool operator==(const RunningApp&) const = default;
};

// Something that happened to the desktop's apps: an app came to the front, got its first window or lost
// its last one. `id` is empty when the app could not be named (e.g. its window vanished).
struct RunningAppEvent {
    enum class Kind { launched, terminated, activated };
    Kind kind = Kind::launched;
    std::string id;

    bool operator==(const RunningAppEvent&) const = default;
};

// The desktop's running apps. The queries may be called from any thread (one at a time is enough); the
// events arrive on a thread of the source's own, and stop once the source is gone.
class RunningAppsSource {
public:
    using EventHandler = std::function<void(const RunningAppEvent&)>;

    virtual ~RunningAppsSource() = default;

    // The regular apps, one entry per window, in the window manager's order (oldest window first).
    virtual std::vector<RunningApp> regularApps() = 0;
    // The app of the focused window (whichever of its windows has the focus), when the window manager
    // manages that window.
    virtual std::optional<std::string> frontmostId() = 0;
    // The app's icon as a 64x64 RGBA PNG file's bytes, or nothing when it has none that can be read.
    virtual std::optional<std::vector<std::uint8_t>> iconPng(const std::string& id) = 0;
    // Brings the app's most recent window to the front; false when it has no window. Never starts an app.
    virtual bool activate(const std::string& id) = 0;
    // Starts watching (once); later calls replace the handler.
    virtual void setEventHandler(EventHandler handler) = 0;
};

}  // namespace kestrune
