#pragma once

#include "core/Session/SessionMessageHandling.h"
#include "platform/Runtime/LogHook.h"

#include <memory>

namespace kestrune {

// Filters each control message of a session (before hello, while approval is pending) and hands
// the rest to the handler that owns it. Runs on the session server's queue.
class SessionMessageRouter {
public:
    // A handler that is not there (a feature not built into this server) drops its messages with a
    // log line.
    struct Handlers {
        std::shared_ptr<SessionMessageHandling> handshake;
        std::shared_ptr<SessionMessageHandling> input;
        std::shared_ptr<SessionMessageHandling> media;
        std::shared_ptr<SessionMessageHandling> clipboard;
        std::shared_ptr<SessionMessageHandling> transfer;
        std::shared_ptr<SessionMessageHandling> power;
        std::shared_ptr<SessionMessageHandling> action;
        std::shared_ptr<SessionMessageHandling> apps;
    };

    explicit SessionMessageRouter(Handlers handlers, LogHook log = nullptr);

    void dispatch(const Message& message, Session& session);

    const Handlers& handlers() const { return handlers_; }

private:
    void route(const std::shared_ptr<SessionMessageHandling>& handler, const Message& message,
               Session& session, bool logWhenMissing);

    Handlers handlers_;
    LogHook log_;
};

}  // namespace kestrune
