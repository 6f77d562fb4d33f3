/*
 * Answers action requests from the phone along two paths. One-shot actions go through `perform`,
 * are planned against the current hot keys and run step by step, with a reply only on failure. The
 * app switcher is stepped directly in handle(), because its state and pressed modifier last across
 * messages. That state and its generation counter are guarded by one mutex, which the delayed
 * expiry takes as well.
 */
#include "core/Actions/ActionMessageHandler.h"

#include "core/Actions/ActionPlanner.h"
#include "core/Actions/ActionRunner.h"
#include "core/Actions/LiveActionEffects.h"
#include "core/Actions/SwitcherAltInput.h"
#include "core/Input/CharacterBreaks.h"
#include "core/Session/Session.h"
#include "platform/Runtime/SerialQueue.h"
#include "platform/Storage/SettingsStore.h"

namespace kestrune {

namespace {

void sendError(const Session& session, std::string code, std::string detail) {
    msg::Error error;
    error.code = std::move(code);
    error.detail = std::move(detail);
    session.send(error);
}

}  // namespace

ActionMessageHandler::ActionMessageHandler(std::shared_ptr<ActionEffects> effects,
                                           std::shared_ptr<InputInjecting> input, HotKeys hotKeys,
                                           Perform perform, Delay delay, LogHook log)
    : effects_(std::move(effects)),
      input_(std::move(input)),
      hotKeys_(std::move(hotKeys)),
      perform_(std::move(perform)),
      delay_(std::move(delay)),
      log_(std::move(log)) {}

// Cuts on character boundaries, so a combined character is never split. The offsets count UTF-16
// units: for "e" plus a combining accent plus "ab", a count of 2 ends at offset 3. Empty text or a
// zero count gives an empty string.
std::string ActionMessageHandler::prefixGraphemes(std::string_view text, size_t count) {
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    size_t seen = 0;
    int32_t end = 0;
    CharacterBreaks::forEach(unicode, [&](int32_t, int32_t characterEnd) {
        if (seen < count) {
            ++seen;
            end = characterEnd;
        }
    });
    std::string out;
    unicode.tempSubString(0, end).toUTF8String(out);
    return out;
}

void ActionMessageHandler::handle(const Message& message, Session& session) {
    const auto* request = std::get_if<msg::InputAction>(&message);
    if (!request) return;
    const auto action = MacActions::parse(request->name);
    if (!action) {
        // The phone's own text is echoed back, so its length is capped.
        sendError(session, "unsupportedAction", prefixGraphemes(request->name, 64));
        return;
    }
    if (*action == MacAction::appSwitcher) {
        // A request without a phase counts as "begin". The view points into the message, which
        // outlives this call.
        const std::string_view phaseText = request->phase ? std::string_view(*request->phase) : "begin";
        const auto phase = appSwitcherPhaseFromText(phaseText);
        if (!phase) {
            sendError(session, "unsupportedAction", "appSwitcher." + prefixGraphemes(phaseText, 32));
            return;
        }
        step(AppSwitcherHold::Event::of(*phase));
        return;
    }
    if (!perform_) return;
    // Queued work holds only weak references, so it prolongs neither the handler nor the session;
    // if the handler is gone, the action is dropped. weak_from_this() needs the handler to be
    // owned by a shared_ptr, otherwise nothing would run.
    perform_([weak = weak_from_this(), action = *action, session = session.weak_from_this()] {
        if (auto self = weak.lock()) self->runOneShot(action, session);
    });
}

void ActionMessageHandler::runOneShot(MacAction action, std::weak_ptr<Session> session) {
    // The table is fetched for each action, so a shortcut changed in the settings counts from the
    // next request.
    const SymbolicHotKeyTable table = hotKeys_ ? hotKeys_() : SymbolicHotKeyTable::empty();
    auto steps = ActionPlanner::plan(action, table);
    if (log_) log_("action: " + std::string(MacActions::name(action)) + " \u2192 " + describeSteps(steps));
    // The report may come later and on another thread, after a launch, so the callback owns its
    // copy of the action and locks the session only to send the error. A closed session simply
    // gets no reply.
    ActionRunner::run(std::move(steps), effects_, [action, session = std::move(session)](bool worked) {
        if (worked) return;
        if (auto live = session.lock()) sendError(*live, "actionUnavailable", std::string(MacActions::name(action)));
    });
}

std::shared_ptr<ActionMessageHandler> ActionMessageHandler::forDesktop(
    std::shared_ptr<InputInjecting> input, std::shared_ptr<InputEventPosting> events,
    std::shared_ptr<DesktopActions> desktop, std::shared_ptr<PowerControlling> power,
    std::shared_ptr<SettingsStore> settings, std::function<void(Work)> runOnOwner, LogHook log) {
    // The last holder may let go inside one of the queue's own tasks: release() finishes it safely.
    std::shared_ptr<SerialQueue> queue(new SerialQueue("com.kestrune.actions"), [](SerialQueue* raw) {
        std::unique_ptr<SerialQueue> owned(raw);
        SerialQueue::release(owned);
    });
    auto effects = std::make_shared<LiveActionEffects>(std::move(power), std::move(events), std::move(desktop));
    // A missing input stays null and is not wrapped, because stepLocked() tests input_ before
    // sending keys.
    auto switcherInput = input ? std::make_shared<SwitcherAltInput>(std::move(input)) : nullptr;
    // The lambda shares ownership of the settings, which keeps the raw pointer valid on each call.
    HotKeys hotKeys = [settings = std::move(settings)] { return SymbolicHotKeyTable::current(settings.get()); };
    Perform perform = [queue](Work work) { queue->post(std::move(work)); };
    // The wait happens on the actions queue, but the work is handed to runOnOwner when there is
    // one.
    Delay delay = [queue, runOnOwner = std::move(runOnOwner)](double seconds, Work work) {
        queue->after(seconds, [runOnOwner, work = std::move(work)] {
            if (runOnOwner) {
                runOnOwner(work);
            } else {
                work();
            }
        });
    };
    return std::make_shared<ActionMessageHandler>(std::move(effects), std::move(switcherInput), std::move(hotKeys),
                                                  std::move(perform), std::move(delay), std::move(log));
}

void ActionMessageHandler::step(const AppSwitcherHold::Event& event) {
    std::lock_guard lock(switcherMutex_);
    stepLocked(event);
}

// The caller must hold switcherMutex_. It is not recursive, so calling step() from here would
// deadlock.
void ActionMessageHandler::stepLocked(const AppSwitcherHold::Event& event) {
    auto [state, keys] = switcher_.apply(event);
    switcher_ = state;
    if (input_) {
        static const std::vector<std::string> none;
        static const std::vector<std::string> shift{"shift"};
        for (SwitcherKey key : keys) {
            switch (key) {
            // Only the press is sent: the modifier stays down across messages until a later step
            // yields commandUp. The other keys are pressed and released at once.
            case SwitcherKey::commandDown: input_->key(55, true, none); break;
            case SwitcherKey::commandUp: input_->key(55, false, none); break;
            case SwitcherKey::tab:
                input_->key(48, true, none);
                input_->key(48, false, none);
                break;
            case SwitcherKey::shiftTab:
                input_->key(48, true, shift);
                input_->key(48, false, shift);
                break;
            case SwitcherKey::escape:
                input_->key(53, true, none);
                input_->key(53, false, none);
                break;
            }
        }
    }
    // Each step takes a new number, which makes earlier timers stale. With begin at 0 s (1) and
    // next at 10 s (2), the timer due at 15 s sees 2 instead of 1 and does nothing; the one due at
    // 25 s ends the hold.
    const int64_t generation = ++switcherGeneration_;
    if (switcher_.holding && delay_) {
        // The mutex is still held here and the work takes it too, so `delay` must not run the work
        // before returning.
        delay_(kSwitcherExpiry, [weak = weak_from_this(), generation] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->switcherMutex_);
            if (self->switcherGeneration_ == generation) self->stepLocked(AppSwitcherHold::Event::expired());
        });
    }
}

}  // namespace kestrune
