#pragma once

#include "core/App/MenuItem.h"
#include "core/App/MenuSnapshot.h"
#include "core/Onboarding/MenuStatus.h"

#include <string>
#include <vector>

namespace kestrune::MenuDescription {

// The status line's content for a snapshot: a server failure first, then a connected phone, then
// missing permissions, else waiting.
MenuStatus status(const MenuSnapshot& snapshot);
StatusDot dot(const MenuStatus& status);

// "Setup & Permissions…" once onboarding was completed and no required permission is missing;
// "Finish Setup…" otherwise (also after a permission was revoked).
std::string setupTitle(const MenuSnapshot& snapshot);

// The rows of the menu-bar menu, top to bottom: status line, pairing and file rows, the sharing section,
// setup, "Use from Anywhere…", the login switch, reset and quit, with separators between the groups.
std::vector<MenuItem> build(const MenuSnapshot& snapshot);

}  // namespace kestrune::MenuDescription
