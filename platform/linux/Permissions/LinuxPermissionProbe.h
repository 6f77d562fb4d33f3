#pragma once

#include "platform/Permissions/PermissionProbing.h"

namespace kestrune {

// The desktop's permissions as X11 and the sound server show them: the screen can be read when an X
// display opens and lets its root window be read; input can be posted when the server has XTEST; the
// system sound can be recorded when the sound server answers and its default output has a monitor.
// There is nothing to grant on a prompt: a request checks again.
class LinuxPermissionProbe final : public PermissionProbing {
public:
    PermissionReading screenRecording() override;
    PermissionReading accessibility() override;
    PermissionReading macSound() override;
    PermissionStatus requestMacSound() override;
    bool openSettings(SettingsPane pane) override;
};

}  // namespace kestrune
