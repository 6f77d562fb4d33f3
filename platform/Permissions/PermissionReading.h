#pragma once

#include "platform/Permissions/PermissionStatus.h"

#include <string>

namespace kestrune {

// One probe's answer, and why it is not granted (empty when granted or when there is nothing to say).
struct PermissionReading {
    PermissionStatus status = PermissionStatus::unknown;
    std::string reason;

    bool operator==(const PermissionReading&) const = default;
};

}  // namespace kestrune
