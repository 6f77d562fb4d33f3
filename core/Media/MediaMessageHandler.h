#pragma once

#include "core/Session/SessionMessageHandling.h"
#include "platform/Runtime/LogHook.h"

namespace kestrune {

// The router's handler of `videoConfig`, `videoAck`, `audioConfig` and `videoKeyframeReq`: turns them into
// calls on the session's media and on its channel's video send gate. Stateless; one for all sessions.
class MediaMessageHandler final : public SessionMessageHandling {
public:
    explicit MediaMessageHandler(LogHook log = {}) : log_(std::move(log)) {}
    Types handledTypes() const override {
        return typesOf<msg::VideoConfig, msg::VideoAck, msg::AudioConfig, msg::VideoKeyframeReq>();
    }
    void handle(const Message& message, Session& session) override;

private:
    LogHook log_;
};

}  // namespace kestrune
