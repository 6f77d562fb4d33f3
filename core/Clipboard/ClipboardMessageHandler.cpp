/*
 * Keeps the clipboards of phone and desktop in step over a session. beginSync sends the current
 * text and then forwards later changes, numbering items from clipboardIds_. handle takes the
 * phone's messages: results are logged, while items either ask for the desktop's content or bring
 * text or an image to write. Replies to the phone carry the id it sent.
 */
#include "core/Clipboard/ClipboardMessageHandler.h"

#include "core/Session/LogText.h"
#include "core/Session/Session.h"
#include "platform/Crypto/Base64.h"

namespace kestrune {

namespace {

void sendResult(Session& session, int64_t id, bool ok, std::optional<std::string> reason = std::nullopt) {
    msg::ClipboardResult result;
    result.id = id;
    result.ok = ok;
    result.reason = std::move(reason);
    session.send(result);
}

}  // namespace

ClipboardMessageHandler::ClipboardMessageHandler(std::shared_ptr<ClipboardAccess> clipboard, Submit submit,
                                                 LogHook log)
    : clipboard_(std::move(clipboard)), submit_(std::move(submit)), log_(std::move(log)) {}

void ClipboardMessageHandler::sendText(Session& session, int64_t id, const std::string& text) const {
    msg::ClipboardItem item;
    item.id = id;
    item.format = "text";
    item.text = text;
    session.send(item);
}

void ClipboardMessageHandler::sendImage(Session& session, int64_t id, const ClipboardImage& image) const {
    msg::ClipboardItem item;
    item.id = id;
    item.format = std::string(ClipboardImage::wireName(image.kind));
    item.b64 = base64::encode(image.data);
    session.send(item);
}

// Must run on the server's queue, because it advances clipboardIds_ itself, as do the tasks
// submitted below.
void ClipboardMessageHandler::beginSync(const std::shared_ptr<Session>& session) {
    clipboard_->stopWatch();
    auto current = clipboard_->readText();
    // When no text can be read, nothing is sent at the start, not even an image.
    if (const auto* text = std::get_if<std::string>(&current)) sendText(*session, ++clipboardIds_, *text);

    std::weak_ptr<ClipboardMessageHandler> weakSelf = weak_from_this();
    std::weak_ptr<Session> weakSession = session;
    // Both callbacks arrive on the clipboard's queue and hop to the server's before touching the ids.
    clipboard_->setImageHandler([weakSelf, weakSession, submit = submit_](const ClipboardImage& image) {
        // An early way out that saves copying the image and queueing a task for a session that has
        // ended. The task checks again, since either object may go away before it runs.
        if (weakSelf.expired() || weakSession.expired()) return;
        submit([weakSelf, weakSession, image] {
            auto self = weakSelf.lock();
            auto session = weakSession.lock();
            if (!self || !session) return;
            self->sendImage(*session, ++self->clipboardIds_, image);
        });
    });
    // Started after the image handler is set, so the watch does not begin without it. submit is
    // copied into the callback, which therefore needs no live handler to reach it.
    clipboard_->startWatch([weakSelf, weakSession, submit = submit_](const std::string& text) {
        if (weakSelf.expired() || weakSession.expired()) return;
        submit([weakSelf, weakSession, text] {
            auto self = weakSelf.lock();
            auto session = weakSession.lock();
            if (!self || !session) return;
            self->sendText(*session, ++self->clipboardIds_, text);
        });
    });
}

// Message kinds other than these two are ignored.
void ClipboardMessageHandler::handle(const Message& message, Session& session) {
    if (const auto* result = std::get_if<msg::ClipboardResult>(&message)) {
        emitLog(log_, "clipboard " + std::to_string(result->id) + " ack ok=" + (result->ok ? "true" : "false") +
                          " reason=" + (result->reason ? logSafe(*result->reason) : std::string("-")));
    } else if (const auto* item = std::get_if<msg::ClipboardItem>(&message)) {
        receiveItem(*item, session);
    }
}

void ClipboardMessageHandler::receiveItem(const msg::ClipboardItem& item, Session& session) {
    if (item.format == "request") {
        auto text = clipboard_->readText();
        if (const auto* current = std::get_if<std::string>(&text)) {
            // Answers under the phone's own id, not a new one, so the phone can match the item to
            // its request.
            sendText(session, item.id, *current);
            return;
        }
        const auto reason = std::get<ClipboardSkipReason>(text);
        // An image is tried only when the text was skipped as unsupported. Any other reason is
        // final.
        if (reason == ClipboardSkipReason::unsupported) {
            auto image = clipboard_->readImage();
            if (const auto* picture = std::get_if<ClipboardImage>(&image)) {
                sendImage(session, item.id, *picture);
                return;
            }
        }
        // If the image cannot be read either, the reason sent is still the one from the text
        // attempt.
        sendResult(session, item.id, false, std::string(skipReasonText(reason)));
        return;
    }
    if (item.format == "text" && item.text) {
        clipboard_->writeText(*item.text);
        // Logs the size, not the text itself.
        emitLog(log_, "clipboard " + std::to_string(item.id) + ": phone→desktop " + std::to_string(item.text->size()) + "B");
        sendResult(session, item.id, true);
        return;
    }
    // A text item that carries no text also ends up here.
    receiveImage(item.id, item.format, item.b64, session);
}

void ClipboardMessageHandler::receiveImage(int64_t id, const std::string& format,
                                           const std::optional<std::string>& b64, Session& session) {
    const auto kind = ClipboardImage::kindNamed(format);
    // A format that names no image kind and an item without data get the same answer.
    if (!kind || !b64) {
        sendResult(session, id, false, "unsupported");
        return;
    }
    auto image = ClipboardImage::decodeIncoming(*kind, *b64);
    if (!image) {
        sendResult(session, id, false, "too_large");
        return;
    }
    clipboard_->writeImage(*image);
    emitLog(log_, "clipboard " + std::to_string(id) + ": phone→desktop image " + std::to_string(image->data.size()) + "B");
    // Sent after writeImage returns, so the phone does not hear of success before the write was
    // made.
    sendResult(session, id, true);
}

}  // namespace kestrune
