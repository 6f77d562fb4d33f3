#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kestrune {

// One connection to the system bus, for talking to systemd-logind, shared by every thread of its owner.
// The bus is $DBUS_SYSTEM_BUS_ADDRESS when set, else the standard system bus socket. It is opened on the
// first call and again after it broke; every method call waits at most `timeout` for its reply, so an
// absent or stuck logind never holds a caller for long.
class LogindConnection {
public:
    static constexpr const char* service = "org.freedesktop.login1";
    static constexpr const char* managerPath = "/org/freedesktop/login1";
    static constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
    static constexpr const char* sessionInterface = "org.freedesktop.login1.Session";

    // One piece of work on the bus: returns the sd-bus result (negative errno on failure) and fills
    // `error` when the peer answered with a D-Bus error.
    using Work = std::function<int(sd_bus* bus, sd_bus_error* error)>;

    explicit LogindConnection(std::chrono::milliseconds timeout = std::chrono::seconds(2));
    ~LogindConnection();
    LogindConnection(const LogindConnection&) = delete;
    LogindConnection& operator=(const LogindConnection&) = delete;

    // Runs `work` with the bus, one caller at a time. Nothing on success; otherwise why not, as the
    // D-Bus error's name and message ("org.freedesktop.DBus.Error.ServiceUnknown: ...") or the system
    // error's text.
    std::optional<std::string> run(const Work& work);

private:
    std::optional<std::string> openLocked();

    const std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    sd_bus* bus_ = nullptr;
};

}  // namespace kestrune
