/*
 * Turns each transfer message into a call on the session's file receiver, the sender or the result
 * callback, or into a log line. A message given up by its owner enters through handleOwned, which
 * moves a chunk's text onward and leaves the rest to handle. Both end in the same chunk step,
 * where a backlogged receiver pauses the channel. The receiver, sender, callback and log may each
 * be missing, and the step that needs it is then skipped.
 */
#include "core/Files/TransferMessageHandler.h"

#include "core/Session/LogText.h"
#include "core/Session/Session.h"

namespace kestrune {

TransferMessageHandler::TransferMessageHandler(std::shared_ptr<TransferCancelling> sender, ResultCallback onResult,
                                               LogHook log)
    : sender_(std::move(sender)), onResult_(std::move(onResult)), log_(std::move(log)) {}

SessionMessageHandling::Types TransferMessageHandler::handledTypes() const {
    return typesOf<msg::TransferBegin, msg::TransferChunk, msg::TransferProgress, msg::TransferDone,
                   msg::TransferCancel>();
}

void TransferMessageHandler::handle(const Message& message, Session& session) {
    const auto& receiver = session.fileReceiver();
    auto write = [this](const std::string& line) {
        if (log_) log_(line);
    };
    if (const auto* begin = std::get_if<msg::TransferBegin>(&message)) {
        if (receiver) receiver->begin(begin->id, begin->name, begin->size, begin->mime, begin->destination);
    } else if (const auto* piece = std::get_if<msg::TransferChunk>(&message)) {
        chunk(piece->id, piece->seq, piece->b64, session);
    } else if (const auto* progress = std::get_if<msg::TransferProgress>(&message)) {
        write("transfer " + std::to_string(progress->id) + " progress " + std::to_string(progress->bytes));
    } else if (const auto* done = std::get_if<msg::TransferDone>(&message)) {
        write("transfer " + std::to_string(done->id) + " done on phone: " +
              (done->savedPath ? logSafe(*done->savedPath, 256) : "?"));
        if (onResult_) onResult_(done->id, done->savedPath);
    } else if (const auto* cancel = std::get_if<msg::TransferCancel>(&message)) {
        // With id 7 active in both directions, only the incoming transfer ends: the return keeps
        // the cancel from reaching the sender.
        if (receiver && receiver->has(cancel->id)) {
            receiver->remoteCancel(cancel->id, cancel->reason);
            return;
        }
        if (sender_) sender_->cancel(cancel->id);
        write("transfer " + std::to_string(cancel->id) + " cancelled by phone: " +
              (cancel->reason ? logSafe(*cancel->reason) : "?"));
    }
}

void TransferMessageHandler::handleOwned(Message&& message, Session& session) {
    if (auto* piece = std::get_if<msg::TransferChunk>(&message)) {
        // The move empties the message's text, so this branch must return before handle could read
        // the message again.
        chunk(piece->id, piece->seq, std::move(piece->b64), session);
        return;
    }
    handle(message, session);
}

void TransferMessageHandler::chunk(int64_t id, int64_t seq, ChunkText b64, Session& session) {
    const auto& receiver = session.fileReceiver();
    if (!receiver) return;
    receiver->chunk(id, seq, std::move(b64));
    // A receiver that falls behind (a slow disk) holds the connection until it has caught up.
    const auto& channel = session.channel();
    // The resume callback holds the channel weakly, so a receiver that keeps the callback does not
    // keep the channel alive; once the channel is gone, resuming does nothing.
    std::weak_ptr<SessionChannel> weak = channel;
    if (channel && receiver->holdWhileBacklogged([weak] {
            if (auto held = weak.lock()) held->resumeReceiving();
        }))
        channel->pauseReceiving();
}

}  // namespace kestrune
