#pragma once

#include "platform/Runtime/PlatformError.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

// Starting programs that outlive this process, and what a new copy of this program needs.
namespace ProcessLaunch {

// Starts executable (an absolute path) with arguments as its argv after argv[0], without a shell of ours
// and without waiting for it. The child gets this process's environment, standard input and output,
// the default disposition and an empty mask for every signal, and none of the other open descriptors
// (so it holds no socket or lock of ours). Returns its process id; throws PlatformError (domain
// "Kestrune.ProcessLaunch", code errno) when it cannot be started.
int32_t spawnDetached(const std::string& executable, const std::vector<std::string>& arguments);

// This process's id.
int32_t currentProcessId();

// The absolute path of this process's executable (a program replaced on disk since it started gives
// the path of its replacement). Throws PlatformError when it cannot be found.
std::string currentExecutablePath();

}  // namespace ProcessLaunch
}  // namespace kestrune
