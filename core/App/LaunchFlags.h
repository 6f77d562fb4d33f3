#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// The application's command-line flags. Each argument is compared whole with a flag; nothing else
// (no environment variable) is read.
struct LaunchFlags {
    static constexpr const char* printPairingLinkFlag = "--print-pairing-link";
    static constexpr const char* selfTestFlag = "--sck-selftest";
    static constexpr const char* sendFileFlag = "--send-file";

    bool printPairingLink = false;
    bool captureSelfTest = false;
    // The argument after the first "--send-file"; none when that flag is missing or last.
    std::optional<std::string> sendFile;

    // arguments[0] is the program and is not examined.
    static LaunchFlags parse(const std::vector<std::string>& arguments);

    bool operator==(const LaunchFlags&) const = default;
};

}  // namespace kestrune
