/*
 * Carries out the phone's power requests. Lock, sleep and wake go straight to the power
 * controller, and a disconnect policy is brought into range and passed to the server context. An
 * unlock runs asynchronously and its result is sent later, from the server queue, to the session
 * that asked. A pending unlock holds the handler and the session weakly, and its result is dropped
 * when either is gone or the session is no longer active.
 */
#include "core/Power/PowerMessageHandler.h"

#include "core/Session/Session.h"

#include <algorithm>
#include <string>
#include <string.h>

namespace kestrune {

PowerMessageHandler::PowerMessageHandler(std::weak_ptr<PowerSessionContext> context,
                                         std::shared_ptr<PowerControlling> power, std::shared_ptr<Unlocking> unlocker,
                                         SerialQueue& queue, LogHook log)
    : context_(std::move(context)),
      power_(std::move(power)),
      unlocker_(std::move(unlocker)),
      queue_(queue),
      log_(std::move(log)) {}

// An unknown action becomes "nothing", so it can neither lock nor sleep the computer. A missing
// grace time counts as 5000 ms, and 7,200,000 is cut to 3,600,000.
DisconnectPolicy PowerMessageHandler::policyFor(const msg::DisconnectPolicy& message) {
    DisconnectPolicy policy;
    const auto& action = message.onDisconnect;
    policy.action = (action == "nothing" || action == "lock" || action == "sleep") ? action : "nothing";
    // A grace time from the phone is bounded: negative means at once, and nothing waits past an hour.
    policy.graceMs = std::clamp<int64_t>(message.graceMs.value_or(5000), 0, maxGraceMs);
    return policy;
}

// The type held by the variant picks the branch, and other types pass through without effect.
// Without a power controller, lock, sleep and wake do nothing.
void PowerMessageHandler::handle(const Message& message, Session& session) {
    if (const auto* request = std::get_if<msg::UnlockRequest>(&message)) {
        unlock(request->id, request->password, session);
    } else if (const auto* policyMessage = std::get_if<msg::DisconnectPolicy>(&message)) {
        const DisconnectPolicy policy = policyFor(*policyMessage);
        if (auto context = context_.lock()) context->setDisconnectPolicy(policy);
        emitLog(log_, "policy: onDisconnect=" + policy.action + " grace=" + std::to_string(policy.graceMs) + "ms");
    } else if (std::holds_alternative<msg::LockRequest>(message)) {
        if (power_) power_->lock();
    } else if (std::holds_alternative<msg::SleepRequest>(message)) {
        if (power_) power_->sleep();
    } else if (std::holds_alternative<msg::WakeRequest>(message)) {
        if (power_) power_->wakeDisplay();
    }
}

void PowerMessageHandler::handleOwned(Message&& message, Session& session) {
    handle(message, session);
    // The unlocker keeps its own copy for as long as the unlock runs and wipes it after.
    if (auto* request = std::get_if<msg::UnlockRequest>(&message)) {
        // The wipe comes after handle, which still reads the password, and before clear, which
        // sets the length to zero but need not erase the characters. Unlike memset, explicit_bzero
        // is not optimised away.
        explicit_bzero(request->password.data(), request->password.size());
        request->password.clear();
    }
}

void PowerMessageHandler::unlock(int64_t id, const std::string& password, Session& session) {
    if (!unlocker_) return;
    // The unlock takes seconds; it runs off the server queue and its result hops back here.
    unlocker_->unlock(password, [weakSelf = weak_from_this(), weakSession = session.weak_from_this(), id,
                                 &queue = queue_](Unlocking::Outcome outcome) {
        // An early way out that saves posting a task when nobody is left to answer.
        if (weakSelf.expired() || weakSession.expired()) return;
        queue.post([weakSelf, weakSession, id, outcome = std::move(outcome)] {
            auto self = weakSelf.lock();
            auto session = weakSession.lock();
            // Both are locked again here because either may have gone while the task waited in the
            // queue; the locks then keep them alive until the result is sent.
            if (!self || !session) return;
            auto context = self->context_.lock();
            // A session object can outlive its turn as the active one, so being alive is not
            // enough to receive the result.
            if (!context || !context->isActive(*session)) return;
            msg::UnlockResult result;
            result.id = id;
            result.ok = outcome.ok;
            result.reason = outcome.reason;
            session->send(result);
        });
    });
}

}  // namespace kestrune
