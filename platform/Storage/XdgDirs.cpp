/*
 * Works out the user's base folders from environment variables, with defaults under the home
 * folder or at a fixed path; the runtime folder has no default. A variable that is unset, empty or
 * relative is ignored. No folder is created or checked for existence.
 */
#include "platform/Storage/XdgDirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kestrune::xdg {

namespace {
std::filesystem::path absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return {};
    return std::filesystem::path(value);
}
}  // namespace

std::filesystem::path home() {
    if (auto fromEnv = absoluteEnv("HOME"); !fromEnv.empty()) return fromEnv;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no size, and 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving result null, so both are
    // tested.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return std::filesystem::path(result->pw_dir);
    return std::filesystem::path("/");
}

std::filesystem::path configHome() {
    if (auto fromEnv = absoluteEnv("XDG_CONFIG_HOME"); !fromEnv.empty()) return fromEnv;
    return home() / ".config";
}

std::filesystem::path dataHome() {
    if (auto fromEnv = absoluteEnv("XDG_DATA_HOME"); !fromEnv.empty()) return fromEnv;
    return home() / ".local" / "share";
}

std::filesystem::path runtimeDir() { return absoluteEnv("XDG_RUNTIME_DIR"); }

std::filesystem::path tempDir() {
    if (auto fromEnv = absoluteEnv("TMPDIR"); !fromEnv.empty()) return fromEnv;
    return std::filesystem::path("/tmp");
}

}  // namespace kestrune::xdg
