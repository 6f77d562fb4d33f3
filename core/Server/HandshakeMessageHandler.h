/*
 * Declares the handler the router calls for hello and ping; it holds its snapshot, layout and
 * clock sources itself but points back to the server side weakly.
 */
#pragma once

#include "core/Input/KeyboardLayoutAttaching.h"
#include "core/Server/HostSnapshot.h"
#include "core/Server/SessionActivating.h"
#include "core/Session/SessionMessageHandling.h"
#include "platform/Runtime/LogHook.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrune {

class SessionAdmitting;

// Answers hello (welcome, admission, activation) and ping (pong with the host clock).
class HandshakeMessageHandler final : public SessionMessageHandling,
                                      public std::enable_shared_from_this<HandshakeMessageHandler> {
public:
    static const std::vector<std::string>& capabilities();

    HandshakeMessageHandler(HostSnapshotProvider snapshot, std::shared_ptr<KeyboardLayoutAttaching> layoutEmitter,
                            std::function<double()> hostClockMs = nullptr, LogHook log = nullptr);

    Types handledTypes() const override { return typesOf<msg::Hello, msg::Ping>(); }
    void handle(const Message& message, Session& session) override;

    // Set by the server after construction. The server owns the router and the router shares
    // ownership of this handler, so a strong pointer back would keep them all alive. With no
    // admitter, hello ends after welcome; with no activator, the layout emitter is still attached
    // but no server is told.
    std::weak_ptr<SessionActivating> activator;
    std::weak_ptr<SessionAdmitting> admission;

private:
    void hello(const msg::Hello& hello, Session& session);
    void activate(const std::shared_ptr<Session>& session, const std::string& device);

    HostSnapshotProvider snapshot_;
    std::shared_ptr<KeyboardLayoutAttaching> layoutEmitter_;
    std::function<double()> hostClockMs_;
    LogHook log_;
};

}  // namespace kestrune
