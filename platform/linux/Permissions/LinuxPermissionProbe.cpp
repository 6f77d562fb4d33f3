/*
 * Answers each permission question by passing it to the X11 or PulseAudio probe, and settings
 * requests to the launcher, without caching a reading.
 */
#include "platform/linux/Permissions/LinuxPermissionProbe.h"

#include "platform/linux/Permissions/SettingsAppLauncher.h"
#include "platform/linux/Pulse/PulseMonitorProbe.h"
#include "platform/linux/X11/X11AccessProbe.h"

namespace kestrune {

PermissionReading LinuxPermissionProbe::screenRecording() { return X11AccessProbe::screen(); }

PermissionReading LinuxPermissionProbe::accessibility() { return X11AccessProbe::input(); }

PermissionReading LinuxPermissionProbe::macSound() { return PulseMonitorProbe::systemSound(); }

// Runs the same probe as macSound and keeps only the status, so the answer reflects the sound
// server at this moment.
PermissionStatus LinuxPermissionProbe::requestMacSound() { return macSound().status; }

bool LinuxPermissionProbe::openSettings(SettingsPane pane) { return SettingsAppLauncher::open(pane); }

}  // namespace kestrune
