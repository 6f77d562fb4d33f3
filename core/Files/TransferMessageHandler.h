#pragma once

#include "core/Files/TransferCancelling.h"
#include "core/Session/SessionMessageHandling.h"
#include "platform/Runtime/LogHook.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrune {

// Routes the five transfer messages of the phone: files coming in go to the session's file receiver,
// a cancel of an outgoing file goes to the sender, and the phone's word that it saved an outgoing file
// goes to onResult. Incoming and outgoing ids are separate spaces; on a cancel, the receiver's active
// ids win. Runs on the session server's queue and sends nothing itself.
class TransferMessageHandler final : public SessionMessageHandling {
public:
    using ResultCallback = std::function<void(int64_t id, const std::optional<std::string>& savedPath)>;

    TransferMessageHandler(std::shared_ptr<TransferCancelling> sender, ResultCallback onResult, LogHook log);

    Types handledTypes() const override;
    void handle(const Message& message, Session& session) override;
    // A chunk's text moves on to the receiver without a copy.
    void handleOwned(Message&& message, Session& session) override;

private:
    void chunk(int64_t id, int64_t seq, ChunkText b64, Session& session);

    std::shared_ptr<TransferCancelling> sender_;
    ResultCallback onResult_;
    LogHook log_;
};

}  // namespace kestrune
