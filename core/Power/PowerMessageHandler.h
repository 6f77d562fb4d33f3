#pragma once

#include "core/Power/DisconnectPolicy.h"
#include "core/Session/SessionMessageHandling.h"
#include "platform/Power/PowerControlling.h"
#include "platform/Power/Unlocking.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Runtime/SerialQueue.h"

#include <memory>

namespace kestrune {

// Unlock, lock, sleep and wake requests, and the phone's disconnect policy.
class PowerMessageHandler final : public SessionMessageHandling,
                                  public std::enable_shared_from_this<PowerMessageHandler> {
public:
    // The longest grace time honoured; longer ones are cut to it.
    static constexpr int64_t maxGraceMs = 3'600'000;

    PowerMessageHandler(std::weak_ptr<PowerSessionContext> context, std::shared_ptr<PowerControlling> power,
                        std::shared_ptr<Unlocking> unlocker, SerialQueue& queue, LogHook log = nullptr);

    Types handledTypes() const override {
        return typesOf<msg::UnlockRequest, msg::DisconnectPolicy, msg::LockRequest, msg::SleepRequest,
                       msg::WakeRequest>();
    }
    void handle(const Message& message, Session& session) override;
    // As handle; an unlock request's password is then wiped from the message, which keeps no copy of it.
    void handleOwned(Message&& message, Session& session) override;

    // The policy the handler stores for a disconnectPolicy message.
    static DisconnectPolicy policyFor(const msg::DisconnectPolicy& message);

private:
    void unlock(int64_t id, const std::string& password, Session& session);

    std::weak_ptr<PowerSessionContext> context_;
    std::shared_ptr<PowerControlling> power_;
    std::shared_ptr<Unlocking> unlocker_;
    SerialQueue& queue_;
    LogHook log_;
};

}  // namespace kestrune
