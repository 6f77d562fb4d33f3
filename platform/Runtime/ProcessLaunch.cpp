/*
 * Starts other programs with posix_spawn and finds the path of the running one through
 * /proc/self/exe, so that a caller can pass that path to spawnDetached to launch a fresh copy. The
 * functions share no state of their own. Failures leave as PlatformError through one helper, which
 * takes an errno value and adds its text to the message.
 */
#include "platform/Runtime/ProcessLaunch.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace kestrune::ProcessLaunch {
namespace {

constexpr const char* domain = "Kestrune.ProcessLaunch";

[[noreturn]] void fail(int code, const std::string& what) {
    throw PlatformError(domain, code, what + ": " + std::strerror(code));
}

// Owns the spawn attributes and file actions for the length of one call.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;

    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

int32_t spawnDetached(const std::string& executable, const std::vector<std::string>& arguments) {
    if (executable.empty() || executable.front() != '/') fail(EINVAL, "not an absolute path: " + executable);

    SpawnSetup setup;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Closes descriptor 3 and everything above it in the child, which leaves 0, 1 and 2 open.
    if (int error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) fail(error, "spawn " + executable);

    std::vector<std::string> argvText;
    argvText.reserve(arguments.size() + 1);
    argvText.push_back(executable);
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once argvText is complete: growing it afterwards could move the
    // strings and leave argv dangling.
    for (auto& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, so the result itself goes to
    // fail().
    if (int error = posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv.data(), environ))
        fail(error, "spawn " + executable);
    return pid;
}

int32_t currentProcessId() { return static_cast<int32_t>(getpid()); }

std::string currentExecutablePath() {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) fail(errno ? errno : ENOENT, "cannot find this program's executable");
    // readlink writes no terminating zero, so the length it returned bounds the string.
    std::string path(buffer, static_cast<size_t>(length));
    // A program deleted or replaced on disk since it started reads as "<path> (deleted)".
    static const std::string deleted = " (deleted)";
    // The suffix is cut only when the path as read is not executable, so a program really named
    // that way keeps its name. "/opt/k (deleted)" has 16 characters, loses 10 and becomes
    // "/opt/k".
    if (path.size() > deleted.size() && path.ends_with(deleted) && access(path.c_str(), X_OK) != 0)
        path.resize(path.size() - deleted.size());
    if (access(path.c_str(), X_OK) != 0) fail(errno, "cannot run this program's executable " + path);
    return path;
}

}  // namespace kestrune::ProcessLaunch
