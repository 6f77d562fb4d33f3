#include "platform/linux/DBus/LogindConnection.h"

#include <cstdlib>
#include <cstring>

namespace kestrune {

namespace {

constexpr const char* defaultSystemBus = "unix:path=/run/dbus/system_bus_socket";

std::string systemErrorText(int result) { return std::strerror(result < 0 ? -result : result); }

}  // namespace

LogindConnection::LogindConnection(std::chrono::milliseconds timeout) : timeout_(timeout) {}

LogindConnection::~LogindConnection() { sd_bus_flush_close_unref(bus_); }

std::optional<std::string> LogindConnection::openLocked() {
    if (bus_ && sd_bus_is_open(bus_) > 0) return std::nullopt;
    bus_ = sd_bus_flush_close_unref(bus_);
    // Built by hand rather than with sd_bus_open_system so that the timeout is in place before the
    // connection's greeting to the bus is sent: that greeting is the first reply we wait for.
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) return "system bus unreachable: " + systemErrorText(r);
    const char* address = secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!address || !*address) address = defaultSystemBus;
    r = sd_bus_set_address(bus, address);
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_set_method_call_timeout(bus, static_cast<uint64_t>(timeout_.count()) * 1000u);
    if (r >= 0) r = sd_bus_start(bus);
    if (r < 0) {
        sd_bus_unref(bus);
        return "system bus unreachable: " + systemErrorText(r);
    }
    bus_ = bus;
    return std::nullopt;
}

std::optional<std::string> LogindConnection::run(const Work& work) {
    std::lock_guard lock(mutex_);
    if (auto failure = openLocked()) return failure;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = work(bus_, &error);
    std::optional<std::string> failure;
    if (r < 0 || sd_bus_error_is_set(&error)) {
        if (sd_bus_error_is_set(&error)) {
            failure = std::string(error.name) + (error.message ? std::string(": ") + error.message : std::string());
        } else {
            failure = systemErrorText(r);
        }
    }
    sd_bus_error_free(&error);
    // A broken connection is opened afresh by the next call.
    if (failure && sd_bus_is_open(bus_) <= 0) bus_ = sd_bus_flush_close_unref(bus_);
    return failure;
}

}  // namespace kestrune
