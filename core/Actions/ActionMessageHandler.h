#pragma once

#include "core/Actions/ActionEffects.h"
#include "core/Actions/AppSwitcherHold.h"
#include "core/Actions/MacAction.h"
#include "core/Actions/SymbolicHotKeyTable.h"
#include "core/Input/InputInjecting.h"
#include "core/Session/SessionMessageHandling.h"
#include "platform/Runtime/LogHook.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrune {

class DesktopActions;
class InputEventPosting;
class PowerControlling;
class SettingsStore;

// The router's handler of "input.action". One-shot actions are planned and run through `perform` (off the
// server queue); a one that cannot be done is answered with error "actionUnavailable". The app switcher
// is a hold over several messages: its modifier stays pressed from begin/next/prev until commit or
// cancel, and a hold the phone abandons ends with Escape 15 s after its last step, or when the session
// closes (expire()). handle() and step() run on the session server's queue, and so does the work handed
// to `delay`.
class ActionMessageHandler final : public SessionMessageHandling,
                                   public std::enable_shared_from_this<ActionMessageHandler> {
public:
    using Work = std::function<void()>;
    using HotKeys = std::function<SymbolicHotKeyTable()>;
    using Perform = std::function<void(Work)>;
    using Delay = std::function<void(double seconds, Work)>;

    // Seconds after the last switcher step at which an abandoned hold is cancelled.
    static constexpr double kSwitcherExpiry = 15.0;

    // input: where the switcher's keys go (key 55 is the switcher's modifier).
    ActionMessageHandler(std::shared_ptr<ActionEffects> effects, std::shared_ptr<InputInjecting> input,
                         HotKeys hotKeys, Perform perform, Delay delay, LogHook log = nullptr);

    // The handler over a desktop: effects on its input events, desktop actions and power controller; the
    // switcher's keys through `input` with Alt as its modifier; the hot keys read from the settings at
    // each action; one-shot actions on a queue of their own; the expiry run through runOnOwner (the
    // server's queue).
    static std::shared_ptr<ActionMessageHandler> forDesktop(std::shared_ptr<InputInjecting> input,
                                                            std::shared_ptr<InputEventPosting> events,
                                                            std::shared_ptr<DesktopActions> desktop,
                                                            std::shared_ptr<PowerControlling> power,
                                                            std::shared_ptr<SettingsStore> settings,
                                                            std::function<void(Work)> runOnOwner, LogHook log);

    Types handledTypes() const override { return typesOf<msg::InputAction>(); }
    void handle(const Message& message, Session& session) override;

    // Applies one switcher event: posts its keys and arms or disarms the expiry.
    void step(const AppSwitcherHold::Event& event);
    // Ends a hold that is in progress (the session closed): Escape, then the modifier up.
    void expire() { step(AppSwitcherHold::Event::expired()); }

    AppSwitcherHold switcher() const {
        std::lock_guard lock(switcherMutex_);
        return switcher_;
    }

    // The first `count` characters (extended grapheme clusters) of text.
    static std::string prefixGraphemes(std::string_view text, size_t count);

private:
    void runOneShot(MacAction action, std::weak_ptr<Session> session);
    void stepLocked(const AppSwitcherHold::Event& event);

    const std::shared_ptr<ActionEffects> effects_;
    const std::shared_ptr<InputInjecting> input_;
    const HotKeys hotKeys_;
    const Perform perform_;
    const Delay delay_;
    const LogHook log_;
    // The switcher is stepped on the server's queue; the lock keeps a step whole wherever it runs.
    mutable std::mutex switcherMutex_;
    AppSwitcherHold switcher_;
    int64_t switcherGeneration_ = 0;
};

}  // namespace kestrune
