#pragma once

#include "core/Channel/SessionChannel.h"
#include "core/Protocol/Message.h"
#include "core/Session/FileReceiving.h"
#include "core/Session/SessionMediaControl.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// One connected phone: its channel, its media, its file receiver, the flags that gate its messages
// and the messages held back until the user approves it. The flags, deviceKey and deferred belong to
// the session server's queue.
class Session : public std::enable_shared_from_this<Session> {
public:
    // sender defaults to the channel itself.
    Session(std::shared_ptr<SessionChannel> channel, std::shared_ptr<MessageSending> sender = nullptr,
            std::shared_ptr<SessionMediaControl> media = nullptr,
            std::shared_ptr<FileReceiving> fileReceiver = nullptr);

    const std::shared_ptr<SessionChannel>& channel() const { return channel_; }
    const std::shared_ptr<SessionMediaControl>& media() const { return media_; }
    const std::shared_ptr<FileReceiving>& fileReceiver() const { return fileReceiver_; }

    // Hands the message to the sender and returns at once; a message that cannot be written is lost.
    void send(const Message& message) const;

    // Cancels the connection, marks the session stopped, closes and stops its media, and stops and
    // drops the file receiver. Safe to call more than once.
    void stop();

    // Keeps at most one message per wire type: the latest, at the end.
    void deferUntilApproved(Message message);
    // Hands out the held messages in the order kept and empties the list.
    std::vector<Message> takeDeferred();

    // Stops the session's media (used when the channel closed on its own).
    void stopMedia();
    // Stops and drops the file receiver.
    void dropFileReceiver();

    bool saidHello = false;
    // Read from other queues too (the apps and keyboard-layout reports run on the main queue).
    std::atomic<bool> isStopped{false};
    bool awaitingApproval = false;
    std::optional<std::string> deviceKey;
    std::vector<Message> deferred;

private:
    std::shared_ptr<SessionChannel> channel_;
    std::shared_ptr<MessageSending> sender_;
    std::shared_ptr<SessionMediaControl> media_;
    std::shared_ptr<FileReceiving> fileReceiver_;
};

}  // namespace kestrune
