/*
 * Turns the running apps into list entries: repeated ids are dropped, keeping the first, the rest
 * are ordered by recency, cut to cap and marked active or not.
 */
#include "core/Apps/AppListBuilder.h"

#include <unordered_set>

namespace kestrune::AppListBuilder {

std::vector<AppEntry> build(const std::vector<RunningAppInfo>& running, const std::optional<std::string>& frontmost,
                            const AppMRU& mru, std::size_t cap) {
    std::vector<RunningAppInfo> unique;
    unique.reserve(running.size());
    std::unordered_set<std::string> seen;
    for (const auto& app : running) {
        if (seen.insert(app.id).second) unique.push_back(app);
    }
    // The frontmost app is counted as just activated in a separate order; the caller's mru stays
    // unchanged.
    const AppMRU order = frontmost ? mru.activated(*frontmost) : mru;
    auto sorted = order.ordered(std::move(unique), [](const RunningAppInfo& app) -> const std::string& { return app.id; });
    // Cut after ordering, so a cap of 2 on a, b, c drops c, the last in order.
    if (sorted.size() > cap) sorted.resize(cap);

    std::vector<AppEntry> entries;
    entries.reserve(sorted.size());
    for (auto& app : sorted) {
        // Compared before the next line moves the id away.
        const bool active = frontmost && *frontmost == app.id;
        entries.push_back(AppEntry{std::move(app.id), std::move(app.name), active});
    }
    return entries;
}

}  // namespace kestrune::AppListBuilder
