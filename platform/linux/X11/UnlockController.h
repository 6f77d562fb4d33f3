#pragma once

#include "platform/Power/Unlocking.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Runtime/SharedLogHook.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace kestrune {

class PowerControlling;
class SecretText;
class SerialQueue;
class X11Connection;

// Unlocks the X session's screen locker by typing the password, as a person at the keyboard would:
// 1. the screen must be locked (the power controller's isLocked: logind's locked hint) and some client
//    must hold the keyboard grab (the locker); otherwise "notLocked" and nothing is posted;
// 2. wakes the display and nudges the pointer one pixel down-right and back up-left past its start;
// 3. after a settle, every character must be typeable in the active layout (PasswordKeystrokes),
//    otherwise "layout" and no key is posted;
// 4. checks the lock and the grab again right before the first keystroke (a locker that went away in
//    the meantime would leave the password landing in an ordinary window): "notLocked", nothing typed;
// 5. types the password and Return through XTest, then polls the lock state for up to 4 s: "ok" at the
//    first poll that finds it unlocked, else "wrongPassword".
// Unlocks run one at a time, in the order asked, on a queue of their own (a second request waits for
// the first, so keystrokes never interleave). The password is kept in a SecretText, wiped once its
// unlock is done; log lines give only its length. The X connection is opened per unlock.
class UnlockController final : public Unlocking {
public:
    struct Timings {
        std::chrono::milliseconds nudgeStep{50};
        std::chrono::milliseconds settle{400};
        std::chrono::milliseconds poll{250};
        int polls = 16;
    };

    UnlockController(std::string displayName, std::shared_ptr<PowerControlling> power, LogHook log = {});
    UnlockController(std::string displayName, std::shared_ptr<PowerControlling> power, LogHook log,
                     Timings timings);
    // Cuts an unlock under way short; it and the requests still waiting complete (unlocked or not, as
    // far as they got: the waiting ones with "notLocked").
    ~UnlockController() override;
    UnlockController(const UnlockController&) = delete;
    UnlockController& operator=(const UnlockController&) = delete;

    void setLog(LogHook log) { log_.set(std::move(log)); }

    void unlock(const std::string& password, std::function<void(Outcome)> completion) override;

private:
    struct Request {
        std::unique_ptr<SecretText> password;
        std::function<void(Outcome)> completion;
    };

    void runNext();
    Outcome run(const SecretText& password);
    void nudgePointer(X11Connection& connection);
    bool lockerHoldsKeyboard(X11Connection& connection);
    // Waits; false (at once) when the controller is stopping.
    bool pause(std::chrono::milliseconds duration);
    bool stopping();

    const std::string displayName_;
    const std::shared_ptr<PowerControlling> power_;
    SharedLogHook log_;
    const Timings timings_;

    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    bool stopping_ = false;
    std::deque<Request> pending_;  // under stopMutex_
    std::unique_ptr<SerialQueue> queue_;  // last: its tasks use everything above
};

}  // namespace kestrune
