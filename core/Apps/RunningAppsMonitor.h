#pragma once

#include "core/Apps/AppMRU.h"
#include "core/Apps/RunningAppsProviding.h"
#include "platform/Apps/RunningAppsSource.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Runtime/SerialQueue.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// The running apps of the desktop for the apps handler: keeps the order in which apps came to the front,
// builds the capped list, caches each app's icon (Base64 PNG) for as long as it lives, and folds bursts of
// app events into one onChange 0.3 s after the last. Everything runs on the main queue; the source's
// events are handed there.
class RunningAppsMonitor final : public RunningAppsProviding, public std::enable_shared_from_this<RunningAppsMonitor> {
public:
    static constexpr double debounceSeconds = 0.3;
    static constexpr std::size_t listCap = 40;

    // Call on the main queue.
    static std::shared_ptr<RunningAppsMonitor> create(std::shared_ptr<RunningAppsSource> source,
                                                      std::shared_ptr<SerialQueue> mainQueue, LogHook log = nullptr);

    std::vector<AppEntry> snapshot() override;
    std::optional<std::string> iconPNG(const std::string& id) override;
    bool activate(const std::string& id) override;

    // One event of the source: activation and termination update the order; every event, even one
    // without an app, restarts the debounce of onChange.
    void observe(const RunningAppEvent& event);

    const AppMRU& mru() const { return mru_; }

private:
    RunningAppsMonitor(std::shared_ptr<RunningAppsSource> source, std::shared_ptr<SerialQueue> mainQueue, LogHook log);
    // The source's apps whose ids may go on the wire, in its order.
    std::vector<RunningApp> regularApps();

    std::shared_ptr<RunningAppsSource> source_;
    std::shared_ptr<SerialQueue> mainQueue_;
    LogHook log_;
    AppMRU mru_;
    std::map<std::string, std::string> icons_;
    std::shared_ptr<Cancellable> pending_;
};

}  // namespace kestrune
