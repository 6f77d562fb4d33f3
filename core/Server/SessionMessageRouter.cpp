#include "core/Server/SessionMessageRouter.h"

#include "core/Session/LogText.h"
#include "core/Session/Session.h"

#include <string>

namespace kestrune {

namespace {

// Types a phone may not send before its hello.
bool droppedBeforeHello(const Message& m) {
    return std::visit(
        [](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            return std::is_same_v<T, msg::InputPointer> || std::is_same_v<T, msg::InputPointerTo> ||
                   std::is_same_v<T, msg::InputClick> || std::is_same_v<T, msg::InputDrag> ||
                   std::is_same_v<T, msg::InputScroll> || std::is_same_v<T, msg::InputKey> ||
                   std::is_same_v<T, msg::InputText> || std::is_same_v<T, msg::InputAction> ||
                   std::is_same_v<T, msg::AppsSubscribe> || std::is_same_v<T, msg::AppsIconRequest> ||
                   std::is_same_v<T, msg::AppsActivate> || std::is_same_v<T, msg::VideoConfig> ||
                   std::is_same_v<T, msg::VideoAck> || std::is_same_v<T, msg::AudioConfig> ||
                   std::is_same_v<T, msg::ClipboardItem> || std::is_same_v<T, msg::ClipboardResult> ||
                   std::is_same_v<T, msg::TransferBegin> || std::is_same_v<T, msg::UnlockRequest> ||
                   std::is_same_v<T, msg::DisconnectPolicy> || std::is_same_v<T, msg::LockRequest> ||
                   std::is_same_v<T, msg::SleepRequest> || std::is_same_v<T, msg::WakeRequest>;
        },
        m);
}

}  // namespace

SessionMessageRouter::SessionMessageRouter(Handlers handlers, LogHook log)
    : handlers_(std::move(handlers)), log_(std::move(log)) {}

void SessionMessageRouter::route(const std::shared_ptr<SessionMessageHandling>& handler, const Message& message,
                                 Session& session, bool logWhenMissing) {
    if (handler) {
        handler->handle(message, session);
    } else if (logWhenMissing && log_) {
        log_("control: no handler for \"" + std::string(typeName(message)) + "\"");
    }
}

void SessionMessageRouter::dispatch(const Message& message, Session& session) {
    // 1. Before hello.
    if (!session.saidHello && droppedBeforeHello(message)) return;

    // 2. Approval pending.
    if (session.awaitingApproval) {
        const auto index = message.index();
        if (index >= messageIndex<msg::KeyboardLayout>()) return;  // keyboardLayout .. wakeRequest, unknown
        if (std::holds_alternative<msg::VideoConfig>(message) || std::holds_alternative<msg::AudioConfig>(message) ||
            std::holds_alternative<msg::DisconnectPolicy>(message)) {
            session.deferUntilApproved(message);
            return;
        }
        if (std::holds_alternative<msg::Hello>(message) || std::holds_alternative<msg::Ping>(message)) {
            route(handlers_.handshake, message, session, true);
        }
        return;
    }

    // 3. Routing.
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, msg::Hello> || std::is_same_v<T, msg::Ping>) {
                route(handlers_.handshake, message, session, true);
            } else if constexpr (std::is_same_v<T, msg::InputPointer> || std::is_same_v<T, msg::InputPointerTo> ||
                                 std::is_same_v<T, msg::InputClick> || std::is_same_v<T, msg::InputDrag> ||
                                 std::is_same_v<T, msg::InputScroll> || std::is_same_v<T, msg::InputKey> ||
                                 std::is_same_v<T, msg::InputText>) {
                route(handlers_.input, message, session, true);
            } else if constexpr (std::is_same_v<T, msg::InputAction>) {
                route(handlers_.action, message, session, false);
            } else if constexpr (std::is_same_v<T, msg::AppsSubscribe> || std::is_same_v<T, msg::AppsIconRequest> ||
                                 std::is_same_v<T, msg::AppsActivate>) {
                route(handlers_.apps, message, session, false);
            } else if constexpr (std::is_same_v<T, msg::VideoConfig> || std::is_same_v<T, msg::VideoAck> ||
                                 std::is_same_v<T, msg::AudioConfig> || std::is_same_v<T, msg::VideoKeyframeReq>) {
                route(handlers_.media, message, session, true);
            } else if constexpr (std::is_same_v<T, msg::ClipboardItem> || std::is_same_v<T, msg::ClipboardResult>) {
                route(handlers_.clipboard, message, session, true);
            } else if constexpr (std::is_same_v<T, msg::TransferBegin> || std::is_same_v<T, msg::TransferChunk> ||
                                 std::is_same_v<T, msg::TransferProgress> || std::is_same_v<T, msg::TransferDone> ||
                                 std::is_same_v<T, msg::TransferCancel>) {
                route(handlers_.transfer, message, session, true);
            } else if constexpr (std::is_same_v<T, msg::UnlockRequest> || std::is_same_v<T, msg::DisconnectPolicy> ||
                                 std::is_same_v<T, msg::LockRequest> || std::is_same_v<T, msg::SleepRequest> ||
                                 std::is_same_v<T, msg::WakeRequest>) {
                route(handlers_.power, message, session, true);
            } else if constexpr (std::is_same_v<T, msg::Unknown>) {
                if (log_) log_("control: ignoring unknown type \"" + logSafe(v.type, 64) + "\"");
            } else {
                // Messages the desktop sends itself (welcome, pong, apps.list, ...): ignored.
            }
        },
        message);
}

}  // namespace kestrune
