/*
 * Turns the argument list into flags by searching it once per flag, so their order does not
 * matter.
 */
#include "core/App/LaunchFlags.h"

#include <algorithm>

namespace kestrune {

LaunchFlags LaunchFlags::parse(const std::vector<std::string>& arguments) {
    LaunchFlags flags;
    // Without this, begin() + 1 would step past the end.
    if (arguments.empty()) return flags;
    const auto first = arguments.begin() + 1;
    const auto has = [&](const char* flag) { return std::find(first, arguments.end(), flag) != arguments.end(); };
    flags.printPairingLink = has(printPairingLinkFlag);
    flags.captureSelfTest = has(selfTestFlag);
    // The next argument is taken as it is, even if it is itself a flag.
    if (auto at = std::find(first, arguments.end(), sendFileFlag); at != arguments.end() && at + 1 != arguments.end())
        flags.sendFile = *(at + 1);
    return flags;
}

}  // namespace kestrune
