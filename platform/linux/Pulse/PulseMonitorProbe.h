#pragma once

#include "platform/Permissions/PermissionReading.h"

namespace kestrune {

// Whether the system sound can be recorded: the sound server of the environment (PulseAudio, or
// PipeWire's pulse server) answers and its default output has a monitor. Never starts a server.
namespace PulseMonitorProbe {

PermissionReading systemSound(double timeoutSeconds = 1.0);

}  // namespace PulseMonitorProbe
}  // namespace kestrune
