/*
 * Assembles the permissions monitor from the Linux probe, the given settings and log hook, the Qt
 * GUI thread and a callback that quits the application's event loop.
 */
#include "app/tray/permissions/LivePermissionsMonitor.h"

#include "app/tray/permissions/QtMainThread.h"
#include "platform/linux/Permissions/LinuxPermissionProbe.h"

#include <QCoreApplication>

namespace kestrune {

std::shared_ptr<PermissionsMonitor> makeLivePermissionsMonitor(std::shared_ptr<SettingsStore> settings, LogHook log) {
    return PermissionsMonitor::create(std::make_shared<LinuxPermissionProbe>(), std::move(settings), qtMainThread(),
                                      [] { QCoreApplication::quit(); }, std::move(log));
}

}  // namespace kestrune
