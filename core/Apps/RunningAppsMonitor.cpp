/*
 * Joins the source's events with its current list of apps. Events are posted to the main queue,
 * where they update the last-used order and restart a single timer that ends in onChange;
 * snapshot() then reads the source afresh and sorts by that order. Ids that fail isValidBundleId
 * are kept out of the order, the list, the icon cache and activation.
 */
#include "core/Apps/RunningAppsMonitor.h"

#include "core/Apps/AppListBuilder.h"
#include "core/Apps/AppsWire.h"
#include "core/Session/LogText.h"
#include "platform/Crypto/Base64.h"

#include <algorithm>

namespace kestrune {

std::shared_ptr<RunningAppsMonitor> RunningAppsMonitor::create(std::shared_ptr<RunningAppsSource> source,
                                                               std::shared_ptr<SerialQueue> mainQueue, LogHook log) {
    // The private constructor rules out std::make_shared. A shared_ptr must own the object before
    // weak_from_this() below can give a usable pointer.
    std::shared_ptr<RunningAppsMonitor> monitor(
        new RunningAppsMonitor(std::move(source), std::move(mainQueue), std::move(log)));
    // Without this, the app already in front would be missing from the order until its next
    // activation event.
    if (auto front = monitor->source_->frontmostId(); front && AppsWire::isValidBundleId(*front))
        monitor->mru_ = monitor->mru_.activated(*front);
    // The source's thread only hands the event over; the monitor is touched on the main queue alone.
    monitor->source_->setEventHandler(
        [queue = monitor->mainQueue_, weak = monitor->weak_from_this()](const RunningAppEvent& event) {
            // The task runs later than the handler call, so it takes its own copy of the event
            // instead of the reference.
            queue->post([weak, event] {
                if (auto self = weak.lock()) self->observe(event);
            });
        });
    return monitor;
}

RunningAppsMonitor::RunningAppsMonitor(std::shared_ptr<RunningAppsSource> source, std::shared_ptr<SerialQueue> mainQueue,
                                       LogHook log)
    : source_(std::move(source)), mainQueue_(std::move(mainQueue)), log_(std::move(log)) {}

void RunningAppsMonitor::observe(const RunningAppEvent& event) {
    if (AppsWire::isValidBundleId(event.id)) {
        if (event.kind == RunningAppEvent::Kind::activated) mru_ = mru_.activated(event.id);
        if (event.kind == RunningAppEvent::Kind::terminated) mru_ = mru_.terminated(event.id);
    }
    // Each event cancels the timer of the one before: events at 0, 0.2 and 0.4 s lead to one
    // onChange at about 0.7 s.
    if (pending_) pending_->cancel();
    pending_ = mainQueue_->after(debounceSeconds, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->pending_.reset();
        if (self->onChange) self->onChange();
    });
}

std::vector<RunningApp> RunningAppsMonitor::regularApps() {
    auto apps = source_->regularApps();
    std::erase_if(apps, [](const RunningApp& app) { return !AppsWire::isValidBundleId(app.id); });
    return apps;
}

std::vector<AppEntry> RunningAppsMonitor::snapshot() {
    std::vector<RunningAppInfo> infos;
    for (auto& app : regularApps()) {
        // An app without a name is shown by its id. This must come before the next line, which
        // moves the id away.
        std::string name = app.name.empty() ? app.id : std::move(app.name);
        infos.push_back(RunningAppInfo{std::move(app.id), std::move(name)});
    }
    auto front = source_->frontmostId();
    if (front && !AppsWire::isValidBundleId(*front)) front.reset();
    return AppListBuilder::build(infos, front, mru_, listCap);
}

std::optional<std::string> RunningAppsMonitor::iconPNG(const std::string& id) {
    // A hit skips both the running check and the source; entries are not removed when an app ends.
    if (auto cached = icons_.find(id); cached != icons_.end()) return cached->second;
    const auto apps = regularApps();
    if (std::none_of(apps.begin(), apps.end(), [&](const RunningApp& app) { return app.id == id; }))
        return std::nullopt;
    auto png = source_->iconPng(id);
    if (!png || png->empty()) return std::nullopt;  // not cached: a later request tries again
    auto text = base64::encode(*png);
    icons_.emplace(id, text);
    return text;
}

bool RunningAppsMonitor::activate(const std::string& id) {
    const auto apps = regularApps();
    if (std::none_of(apps.begin(), apps.end(), [&](const RunningApp& app) { return app.id == id; })) return false;
    // The app can close between the check above and this call, so failure is still possible and is
    // logged.
    if (source_->activate(id)) return true;
    if (log_) log_("apps: activate " + logSafe(id, 255) + " failed: it has no window any more");
    return false;
}

}  // namespace kestrune
