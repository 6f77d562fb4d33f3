/*
 * Forwards a session's outgoing messages, tears its channel, media and file receiver down
 * together, and keeps deferred messages until they are taken.
 */
#include "core/Session/Session.h"

#include <algorithm>

namespace kestrune {

// The fallback reads channel_, which is declared before sender_ and so already set, not the
// moved-from parameter.
Session::Session(std::shared_ptr<SessionChannel> channel, std::shared_ptr<MessageSending> sender,
                 std::shared_ptr<SessionMediaControl> media, std::shared_ptr<FileReceiving> fileReceiver)
    : channel_(std::move(channel)),
      sender_(sender ? std::move(sender) : std::static_pointer_cast<MessageSending>(channel_)),
      media_(std::move(media)),
      fileReceiver_(std::move(fileReceiver)) {}

void Session::send(const Message& message) const {
    if (sender_) sender_->send(message);
}

void Session::stop() {
    if (channel_) channel_->cancel();
    isStopped = true;
    stopMedia();
    dropFileReceiver();
}

void Session::stopMedia() {
    if (!media_) return;
    media_->markClosed();
    media_->stopVideo();
    media_->stopAudio();
}

void Session::dropFileReceiver() {
    if (!fileReceiver_) return;
    fileReceiver_->stop();
    // With the pointer cleared, a second call returns early instead of stopping the receiver
    // again.
    fileReceiver_.reset();
}

void Session::deferUntilApproved(Message message) {
    const auto type = typeName(message);
    // With A1 and B held, a new A2 removes A1 and leaves B, A2.
    std::erase_if(deferred, [&](const Message& held) { return typeName(held) == type; });
    deferred.push_back(std::move(message));
}

std::vector<Message> Session::takeDeferred() {
    std::vector<Message> out;
    out.swap(deferred);
    return out;
}

}  // namespace kestrune
