/*
 * Finds two display strings for this machine, its name and its operating-system version. Each
 * lookup falls back through its sources until one gives text, so neither result is empty. The
 * version lookup reads an os-release file whole and passes the text to a parser that touches no
 * files itself.
 */
#include "platform/Net/HostIdentity.h"

#include <fstream>
#include <sstream>

#include <sys/utsname.h>
#include <unistd.h>

namespace kestrune {

std::string hostDisplayName() {
    char name[256] = {};
    // One byte less than the zeroed buffer is offered, so the name stays terminated even when it
    // is cut short.
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
    return "Linux";
}

std::string prettyNameFromOsRelease(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::string name;
    while (std::getline(in, line)) {
        std::string key;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        // Values may be quoted with single or double quotes, with backslash escapes inside double quotes.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            const char quote = value.front();
            std::string unquoted;
            for (std::size_t i = 1; i + 1 < value.size(); ++i) {
                // The bound keeps the closing quote from being taken as an escaped character.
                if (quote == '"' && value[i] == '\\' && i + 2 < value.size()) ++i;
                unquoted += value[i];
            }
            value = unquoted;
        }
        if (key == "PRETTY_NAME" && !value.empty()) return value;
        // Only a fallback, since PRETTY_NAME may still follow on a later line.
        if (key == "NAME" && name.empty()) name = value;
    }
    return name;
}

std::string operatingSystemVersion() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file) continue;
        std::stringstream text;
        text << file.rdbuf();
        std::string pretty = prettyNameFromOsRelease(text.str());
        if (!pretty.empty()) return pretty;
    }
    utsname info{};
    if (uname(&info) == 0) return std::string(info.sysname) + " " + info.release;
    return "Linux";
}

}  // namespace kestrune
