#pragma once

#include "core/Clipboard/ClipboardSyncStarting.h"
#include "core/Session/SessionMessageHandling.h"
#include "platform/Clipboard/ClipboardAccess.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Runtime/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrune {

// Connects the desktop clipboard with the phone: after hello it sends the current text and every local
// change (text or picture) under ids of its own, writes what the phone sends and confirms each item,
// answers the phone's requests for the clipboard, and logs the phone's results. One per server; its
// ids go on across sessions. Runs on the server's queue; create with std::make_shared.
class ClipboardMessageHandler final : public SessionMessageHandling,
                                      public ClipboardSyncStarting,
                                      public std::enable_shared_from_this<ClipboardMessageHandler> {
public:
    // Runs a task on the server's queue.
    using Submit = std::function<void(SerialQueue::Task)>;

    ClipboardMessageHandler(std::shared_ptr<ClipboardAccess> clipboard, Submit submit, LogHook log = nullptr);

    Types handledTypes() const override { return typesOf<msg::ClipboardItem, msg::ClipboardResult>(); }
    void handle(const Message& message, Session& session) override;
    void beginSync(const std::shared_ptr<Session>& session) override;

    // The last id given to a desktop item (server queue).
    int64_t lastId() const { return clipboardIds_; }

private:
    void receiveItem(const msg::ClipboardItem& item, Session& session);
    void receiveImage(int64_t id, const std::string& format, const std::optional<std::string>& b64, Session& session);
    void sendText(Session& session, int64_t id, const std::string& text) const;
    void sendImage(Session& session, int64_t id, const ClipboardImage& image) const;

    std::shared_ptr<ClipboardAccess> clipboard_;
    Submit submit_;
    LogHook log_;
    int64_t clipboardIds_ = 0;
};

}  // namespace kestrune
