#pragma once

#include "platform/linux/DBus/LogindConnection.h"
#include "platform/Power/KeepAwakeHolding.h"
#include "platform/Power/PowerControlling.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Runtime/SharedLogHook.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrune {

class X11ScreenWaker;

// The computer's power state through systemd-logind on the system bus:
// - keep-awake is an "idle" inhibitor, held as its file descriptor (idle only: a sleep asked for on
//   purpose, the phone's own included, still goes through);
// - lock asks logind to lock our login session, sleep asks it to suspend;
// - wake resets the X screen saver, forces the monitors on, and tells logind the session is not idle;
// - the screen counts as locked when our session's locked hint says so.
// Our session is $XDG_SESSION_ID, else the one logind finds for this process. Nothing throws and no
// call waits long: each outcome is one log line. Every operation may be called from any thread.
class LogindPowerController final : public PowerControlling, public KeepAwakeHolding {
public:
    struct Options {
        // What wakes the screen; nullptr: only logind hears of the activity.
        std::shared_ptr<X11ScreenWaker> screen;
        // The longest wait for one answer from the bus.
        std::chrono::milliseconds callTimeout = std::chrono::seconds(2);
    };

    explicit LogindPowerController(Options options, LogHook log = {});
    // Drops a keep-awake still held.
    ~LogindPowerController() override;
    LogindPowerController(const LogindPowerController&) = delete;
    LogindPowerController& operator=(const LogindPowerController&) = delete;

    // Where the outcome lines go from now on (the server's log, once sharing starts).
    void setLog(LogHook log) { log_.set(std::move(log)); }

    void holdAwake() override;
    void releaseAwake() override;

    void lock() override;
    void sleep() override;
    void wakeDisplay() override;
    bool isLocked() override;

private:
    struct LoginSession {
        std::string id;
        std::string path;
    };
    // Our login session, found once and kept; nothing (with why not in `failure`) while logind cannot say.
    std::optional<LoginSession> loginSession(std::string& failure);

    SharedLogHook log_;
    LogindConnection bus_;
    const std::shared_ptr<X11ScreenWaker> screen_;

    std::mutex sessionMutex_;  // taken before the bus's own lock, never after it
    std::optional<LoginSession> session_;

    std::mutex awakeMutex_;  // taken before the bus's own lock, never after it
    int inhibitor_ = -1;
};

}  // namespace kestrune
