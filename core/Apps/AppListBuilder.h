#pragma once

#include "core/Apps/AppMRU.h"
#include "core/Apps/RunningAppInfo.h"
#include "core/Protocol/Message.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::AppListBuilder {

// The list the phone sees: running apps without duplicate ids (the first name wins), the frontmost first,
// then by the order of last use, apps never brought forward last in their given order; at most cap
// entries; only the frontmost app is active.
std::vector<AppEntry> build(const std::vector<RunningAppInfo>& running, const std::optional<std::string>& frontmost,
                            const AppMRU& mru, std::size_t cap);

}  // namespace kestrune::AppListBuilder
