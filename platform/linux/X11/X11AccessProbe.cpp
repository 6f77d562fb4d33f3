/*
 * Answers each permission question by trying it on the X server. Both probes get their connection
 * from one helper, which returns null and fills in the reason when there is none, then make a
 * single request; the connection is released on return.
 */
#include "platform/linux/X11/X11AccessProbe.h"

#include "platform/linux/X11/X11Connection.h"

#include <X11/Xutil.h>

#include <cstdlib>
#include <memory>

namespace kestrune::X11AccessProbe {
namespace {

PermissionReading needed(std::string reason) { return {PermissionStatus::needed, std::move(reason)}; }

// The connection, or why there is none.
std::unique_ptr<X11Connection> connect(PermissionReading& failure) {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as unset; WAYLAND_DISPLAY only picks the wording of the reason.
    if (!display || !*display) {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        failure = needed(wayland && *wayland
                             ? "this is a Wayland session without an X display: sign in to an X11 session"
                             : "there is no X display (DISPLAY is not set)");
        return nullptr;
    }
    auto connection = X11Connection::open();
    if (!connection) failure = needed(std::string("cannot open the X display ") + display);
    return connection;
}

}  // namespace

PermissionReading screen() {
    PermissionReading failure;
    auto connection = connect(failure);
    if (!connection) return failure;
    // Xlib's default handler ends the process on an X error, so the trap must be in place before
    // the read. Declared after the connection, it is destroyed first.
    X11ErrorTrap trap(connection->display());
    XImage* image = XGetImage(connection->display(), connection->root(), 0, 0, 1, 1, AllPlanes, ZPixmap);
    if (image) XDestroyImage(image);
    if (!image || trap.failed() || connection->lost())
        return needed("the X server does not let this program read the screen");
    return {PermissionStatus::granted, {}};
}

PermissionReading input() {
    PermissionReading failure;
    auto connection = connect(failure);
    if (!connection) return failure;
    int opcode = 0, event = 0, error = 0;
    // Only the extension's presence counts; the three numbers are outputs the call requires.
    if (!XQueryExtension(connection->display(), "XTEST", &opcode, &event, &error))
        return needed("the X server has no XTEST extension, so input cannot be posted");
    return {PermissionStatus::granted, {}};
}

}  // namespace kestrune::X11AccessProbe
