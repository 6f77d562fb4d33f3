#pragma once

#include "core/Protocol/Message.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrune {

// What welcome tells the phone about this computer.
struct HostSnapshot {
    std::string name;
    std::string osVersion;  // the operating-system version text (sent as welcome's "macos")
    std::vector<DisplayInfo> displays;

    bool operator==(const HostSnapshot&) const = default;
};

using HostSnapshotProvider = std::function<HostSnapshot()>;

}  // namespace kestrune
