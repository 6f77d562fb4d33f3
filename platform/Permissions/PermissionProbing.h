#pragma once

#include "platform/Permissions/PermissionReading.h"
#include "platform/Permissions/SettingsPane.h"

namespace kestrune {

// Checks what the desktop lets this program do: read the screen, post input, record the system sound.
// The local network needs no permission and is never probed.
class PermissionProbing {
public:
    virtual ~PermissionProbing() = default;

    // Each probe asks the desktop afresh. Quick; called on the application's main thread.
    virtual PermissionReading screenRecording() = 0;
    virtual PermissionReading accessibility() = 0;
    virtual PermissionReading macSound() = 0;

    // Asks for the system-sound permission and returns what holds afterwards. May block for a while:
    // never call it on the main thread.
    virtual PermissionStatus requestMacSound() = 0;

    // Opens the desktop's settings app for the pane when one is installed. False when there is none:
    // the caller's page tells the user what to do instead.
    virtual bool openSettings(SettingsPane pane) = 0;
};

}  // namespace kestrune
