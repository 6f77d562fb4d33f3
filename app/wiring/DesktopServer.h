#pragma once

#include "core/Server/SessionServer.h"
#include "platform/linux/LinuxDesktopEnvironment.h"
#include "platform/Runtime/LogHook.h"

#include <memory>

namespace kestrune {

// The session server over this computer's Linux desktop, logging to `log`: the one place that chooses
// the desktop's implementations. The desktop stays reachable for what runs beside the server (the
// relay link's WebSocket client and loopback connector, the settings, the addresses).
struct DesktopServer {
    struct Options {
        LinuxDesktopEnvironment::Options desktop;
        SessionServer::Options server;
    };

    std::shared_ptr<LinuxDesktopEnvironment> desktop;
    std::shared_ptr<SessionServer> server;

    static DesktopServer make(const Options& options, LogHook log);
};

}  // namespace kestrune
