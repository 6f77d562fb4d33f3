#pragma once

#include "core/App/PermissionsMonitor.h"

namespace kestrune {

// The application's permissions monitor: the desktop's probes, the onboarding flags in the user's
// settings, polling on the GUI thread; a relaunch quits the application once the new one is on its way.
// Call on the GUI thread, with the application object made.
std::shared_ptr<PermissionsMonitor> makeLivePermissionsMonitor(std::shared_ptr<SettingsStore> settings, LogHook log);

}  // namespace kestrune
