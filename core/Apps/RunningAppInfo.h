#pragma once

#include <string>

namespace kestrune {

// One running app before ordering: its identifier and display name.
struct RunningAppInfo {
    std::string id;
    std::string name;

    bool operator==(const RunningAppInfo&) const = default;
};

}  // namespace kestrune
