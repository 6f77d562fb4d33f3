#pragma once

#include "core/Session/SessionMessageHandling.h"
#include "platform/Runtime/LogHook.h"

#include <array>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace kestrune {

// Filters each control message of a session through the gate its type declares (MessageGate: before hello,
// while approval is pending, remote control) and hands it to the handler that declared its type. Runs on the
// session server's queue.
class SessionMessageRouter {
public:
    using Handlers = std::vector<std::shared_ptr<SessionMessageHandling>>;
    // Whether remote control is allowed now; asked for each control message that has a handler.
    using ControlAllowance = std::function<bool()>;

    // Null handlers (features not built into this server) are skipped; a type no handler takes is logged or
    // ignored as its gate says. Without an allowance, control is always allowed. Throws std::logic_error
    // when two handlers declare the same type.
    explicit SessionMessageRouter(const Handlers& handlers, ControlAllowance controlAllowed = nullptr,
                                  LogHook log = nullptr);

    // The message is taken by value: one the caller moves in reaches its handler (or the deferred list)
    // without a copy.
    void dispatch(Message message, Session& session);

private:
    void unhandled(const Message& message) const;

    std::array<std::shared_ptr<SessionMessageHandling>, std::variant_size_v<Message>> handlerOf_;
    ControlAllowance controlAllowed_;
    LogHook log_;
};

}  // namespace kestrune
