#pragma once

#include "core/Protocol/Message.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// The running apps as the apps handler sees them. Used only from the main queue.
class RunningAppsProviding {
public:
    virtual ~RunningAppsProviding() = default;

    // Called (on the main queue) after the apps changed; set by the client.
    std::function<void()> onChange;

    // The capped list, frontmost first.
    virtual std::vector<AppEntry> snapshot() = 0;
    // Base64 of the app's 64x64 PNG icon, or nothing.
    virtual std::optional<std::string> iconPNG(const std::string& id) = 0;
    // Brings the app to the front; false when it is not running.
    virtual bool activate(const std::string& id) = 0;
};

}  // namespace kestrune
