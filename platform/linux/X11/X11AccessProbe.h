#pragma once

#include "platform/Permissions/PermissionReading.h"

namespace kestrune {

// What the X server lets this program do, asked on a fresh connection each time: read the screen (the
// display opens and a one-pixel read of the root window succeeds) and post input (XTEST is present).
namespace X11AccessProbe {

PermissionReading screen();
PermissionReading input();

}  // namespace X11AccessProbe
}  // namespace kestrune
