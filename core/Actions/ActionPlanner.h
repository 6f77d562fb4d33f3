#pragma once

#include "core/Actions/ActionStep.h"
#include "core/Actions/MacAction.h"
#include "core/Actions/SymbolicHotKeyTable.h"

#include <vector>

namespace kestrune {

// Turns an action into its ordered steps: the default ways of doing it, with each shortcut chord as the
// user's hot-key table has it (left out when switched off, replaced when changed). Pure.
struct ActionPlanner {
    static std::vector<ActionStep> plan(MacAction action, const SymbolicHotKeyTable& hotKeys);
};

}  // namespace kestrune
