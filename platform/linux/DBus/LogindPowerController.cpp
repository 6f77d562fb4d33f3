/*
 * Carries out power actions as D-Bus calls to logind, made through one LogindConnection, and
 * writes failures to the log instead of throwing them. Keeping awake means holding an inhibitor
 * descriptor, which awakeMutex_ guards. Locking, waking and the lock query first need the login
 * session, which loginSession looks up and caches under sessionMutex_; sleeping needs no session.
 * Both mutexes are held while the connection takes its own, so work passed to the connection must
 * not lock them.
 */
#include "platform/linux/DBus/LogindPowerController.h"

#include "platform/linux/X11/X11ScreenWaker.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

namespace kestrune {

namespace {

constexpr const char* service = LogindConnection::service;
constexpr const char* managerPath = LogindConnection::managerPath;
constexpr const char* managerInterface = LogindConnection::managerInterface;
constexpr const char* sessionInterface = LogindConnection::sessionInterface;

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

}  // namespace

LogindPowerController::LogindPowerController(Options options, LogHook log)
    : bus_(options.callTimeout), screen_(std::move(options.screen)) {
    log_.set(std::move(log));
}

LogindPowerController::~LogindPowerController() {
    // logind drops an inhibitor when the last copy of its descriptor is closed, so closing it here
    // ends a hold that was never released.
    if (inhibitor_ >= 0) ::close(inhibitor_);
}

// Keep-awake ---------------------------------------------------------------------------------------

void LogindPowerController::holdAwake() {
    std::lock_guard lock(awakeMutex_);
    int taken = -1;
    auto failure = bus_.run([&](sd_bus* bus, sd_bus_error* error) {
        sd_bus_message* reply = nullptr;
        // The arguments are what to inhibit, who asks, why, and the mode. Only idle actions are
        // blocked, so an explicit suspend such as the one in sleep is not what this holds back.
        int r = sd_bus_call_method(bus, service, managerPath, managerInterface, "Inhibit", error, &reply, "ssss",
                                   "idle", "Varno", "Varno session active", "block");
        if (r >= 0) {
            int received = -1;
            r = sd_bus_message_read(reply, "h", &received);
            // The descriptor belongs to the reply; keep a copy of our own.
            if (r >= 0) {
                // Close-on-exec keeps child processes from inheriting the copy, which would keep
                // the inhibitor alive after it is closed here. The minimum of 3 stays clear of the
                // standard streams.
                taken = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
                // fcntl reports through errno, while the connection expects a negative errno as
                // the result.
                if (taken < 0) r = -errno;
            }
        }
        sd_bus_message_unref(reply);
        return r;
    });
    // A second hold replaces the first. The new inhibitor is taken before the old one is closed, so logind
    // never sees a moment without one: an idle timeout that ran out in such a gap would act at once.
    // When the new one cannot be had, the old one goes all the same and nothing is held.
    const int previous = std::exchange(inhibitor_, failure ? -1 : taken);
    if (previous >= 0) ::close(previous);
    if (failure) {
        log_("power: hold-awake inhibitor failed (" + *failure + ")");
        return;
    }
    log_("power: held awake for a session");
}

void LogindPowerController::releaseAwake() {
    std::lock_guard lock(awakeMutex_);
    // Releasing when nothing is held does nothing, so repeated calls are harmless.
    if (inhibitor_ < 0) return;
    ::close(std::exchange(inhibitor_, -1));
}

// Our session --------------------------------------------------------------------------------------

std::optional<LogindPowerController::LoginSession> LogindPowerController::loginSession(std::string& failure) {
    std::lock_guard lock(sessionMutex_);
    // Only a successful lookup is cached; after a failure the next call asks logind again.
    if (session_) return session_;
    LoginSession found;
    std::optional<std::string> why;
    const char* fromEnvironment = std::getenv("XDG_SESSION_ID");
    // With an id from the environment only the object path is missing. An empty variable counts as
    // unset, but an id that logind refuses is a failure and does not lead to the lookup by
    // process.
    if (fromEnvironment && *fromEnvironment) {
        found.id = fromEnvironment;
        why = bus_.run([&](sd_bus* bus, sd_bus_error* error) {
            sd_bus_message* reply = nullptr;
            int r = sd_bus_call_method(bus, service, managerPath, managerInterface, "GetSession", error, &reply, "s",
                                       found.id.c_str());
            const char* path = nullptr;
            if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
            // The path points into the reply's memory, so it is copied before the reply is
            // released.
            if (r >= 0) found.path = path;
            sd_bus_message_unref(reply);
            return r;
        });
    } else {
        why = bus_.run([&](sd_bus* bus, sd_bus_error* error) {
            sd_bus_message* reply = nullptr;
            int r = sd_bus_call_method(bus, service, managerPath, managerInterface, "GetSessionByPID", error, &reply,
                                       "u", static_cast<uint32_t>(::getpid()));
            const char* path = nullptr;
            if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
            if (r >= 0) found.path = path;
            sd_bus_message_unref(reply);
            if (r < 0) return r;
            char* id = nullptr;
            // The lookup by process gives the object path alone, yet LockSession takes the id, so
            // it is read from the session object.
            r = sd_bus_get_property_string(bus, service, found.path.c_str(), sessionInterface, "Id", error, &id);
            if (r >= 0) found.id = id;
            // The string is the caller's to free; after a failed call the pointer is still null,
            // which free accepts.
            std::free(id);
            return r;
        });
    }
    if (why) {
        failure = "no login session: " + *why;
        return std::nullopt;
    }
    session_ = found;
    return session_;
}

// Lock, sleep, wake --------------------------------------------------------------------------------

void LogindPowerController::lock() {
    std::string failure;
    if (auto session = loginSession(failure)) {
        auto why = bus_.run([&](sd_bus* bus, sd_bus_error* error) {
            return sd_bus_call_method(bus, service, managerPath, managerInterface, "LockSession", error, nullptr, "s",
                                      session->id.c_str());
        });
        if (!why) {
            log_("power: session lock requested");
            return;
        }
        failure = *why;
    }
    log_("power: session lock failed (" + failure + ")");
}

void LogindPowerController::sleep() {
    // Returns once logind has taken the request, not when the computer sleeps.
    auto failure = bus_.run([](sd_bus* bus, sd_bus_error* error) {
        // The false argument asks for a non-interactive call, so no authorisation prompt is
        // raised.
        return sd_bus_call_method(bus, service, managerPath, managerInterface, "Suspend", error, nullptr, "b", 0);
    });
    log_(failure ? "power: sleep failed (" + *failure + ")" : std::string("power: sleep requested"));
}

void LogindPowerController::wakeDisplay() {
    // The X11 screen and logind's idle hint are tried independently, and one success is enough for
    // the display to count as woken. Without a screen waker only the idle hint remains.
    std::vector<std::string> done;
    std::vector<std::string> missed;
    if (screen_) {
        const auto screen = screen_->wake();
        if (screen.screenSaverReset) {
            done.emplace_back("screen saver reset");
        } else {
            missed.push_back(screen.failure);
        }
        if (screen.dpms == X11ScreenWaker::Dpms::forcedOn) done.emplace_back("DPMS on");
        if (screen.dpms == X11ScreenWaker::Dpms::failed) missed.emplace_back("DPMS refused");
    }
    // What logind counts as user activity: the session is no longer idle.
    std::string failure;
    if (auto session = loginSession(failure)) {
        auto why = bus_.run([&](sd_bus* bus, sd_bus_error* error) {
            return sd_bus_call_method(bus, service, session->path.c_str(), sessionInterface, "SetIdleHint", error,
                                      nullptr, "b", 0);
        });
        if (!why) {
            done.emplace_back("idle hint cleared");
        } else {
            failure = *why;
        }
    }
    // The text is set by a failed session lookup or a failed call, and is empty once the hint was
    // cleared.
    if (!failure.empty()) missed.push_back("idle hint not cleared: " + failure);
    if (done.empty()) {
        log_("power: wake failed (" + joined(missed, "; ") + ")");
        return;
    }
    // Partial failures are appended: a reset screen saver without a session gives "power: display
    // woken (screen saver reset); idle hint not cleared: no login session: ...".
    std::string line = "power: display woken (" + joined(done, ", ") + ")";
    if (!missed.empty()) line += "; " + joined(missed, "; ");
    log_(line);
}

bool LogindPowerController::isLocked() {
    std::string failure;
    if (auto session = loginSession(failure)) {
        // sd-bus stores a D-Bus boolean as an int, so a bool here would be too small for what it
        // writes.
        int locked = 0;
        auto why = bus_.run([&](sd_bus* bus, sd_bus_error* error) {
            return sd_bus_get_property_trivial(bus, service, session->path.c_str(), sessionInterface, "LockedHint",
                                               error, 'b', &locked);
        });
        if (!why) return locked != 0;
        failure = *why;
    }
    // A caller cannot tell this false from a session that is really unlocked; the difference shows
    // in the log alone.
    log_("power: lock state unknown, taken as unlocked (" + failure + ")");
    return false;
}

}  // namespace kestrune
