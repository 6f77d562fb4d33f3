/*
 * Fills the shell's argument list; a path with spaces stays one argument.
 */
#include "core/Onboarding/RelaunchPlan.h"

namespace kestrune {

RelaunchPlan::RelaunchPlan(int32_t pid, const std::string& executablePath)
    : arguments{"-c", waitScript, "relaunch", std::to_string(pid), executablePath} {}

}  // namespace kestrune
