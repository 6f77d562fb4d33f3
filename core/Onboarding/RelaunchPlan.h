#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

// How the application starts itself again after it quits: a shell that waits until the old process has
// gone, checking every 0.25 s, then runs the executable again. The process id and the path reach the
// script only as its positional parameters $1 and $2, never as part of the script's text.
struct RelaunchPlan {
    static constexpr const char* waitScript =
        "pid=$1; app=$2; while /bin/ps -p \"$pid\" >/dev/null; do sleep 0.25; done; exec \"$app\"";

    std::string executable = "/bin/sh";
    std::vector<std::string> arguments;

    RelaunchPlan() = default;
    // "-c", the script, "relaunch" (the script's $0), the process id in decimal, the executable's path.
    RelaunchPlan(int32_t pid, const std::string& executablePath);

    bool operator==(const RelaunchPlan&) const = default;
};

}  // namespace kestrune
