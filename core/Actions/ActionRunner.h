#pragma once

#include "core/Actions/ActionEffects.h"
#include "core/Actions/ActionStep.h"

#include <functional>
#include <memory>
#include <vector>

namespace kestrune {

// Tries an action's steps in order until one works. The completion is called exactly once: true when a
// step worked, false when every step failed or there were none. It is called before run returns, except
// while an application launch is awaited; then it comes with the launch's report.
struct ActionRunner {
    static void run(std::vector<ActionStep> steps, std::shared_ptr<ActionEffects> effects,
                    std::function<void(bool)> completion);
};

}  // namespace kestrune
