/*
 * Sends each control message to at most one handler, after the checks its type's gate asks for.
 * The variant index of the message is the key throughout: it picks the gate in messageGates and
 * the handler in handlerOf_, a table filled once by the constructor. dispatch reads the session's
 * hello and approval flags, which are changed elsewhere, so the same message can be dropped,
 * deferred or handled depending on when it arrives.
 */
#include "core/Server/SessionMessageRouter.h"

#include "core/Protocol/MessageGate.h"
#include "core/Session/LogText.h"
#include "core/Session/Session.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kestrune {

namespace {

template <class T>
constexpr std::string_view wireTypeOf() {
    if constexpr (std::is_same_v<T, msg::Unknown>) {
        return "unknown";
    } else {
        return T::wireType;
    }
}

// The wire type of a message case, for the construction error.
std::string_view wireTypeAt(std::size_t index) {
    // Built at compile time with one name per variant alternative, in variant order, so the index
    // used for handlerOf_ also fits here.
    static constexpr auto names = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<std::string_view, sizeof...(I)>{wireTypeOf<std::variant_alternative_t<I, Message>>()...};
    }(std::make_index_sequence<std::variant_size_v<Message>>{});
    return names[index];
}

}  // namespace

SessionMessageRouter::SessionMessageRouter(const Handlers& handlers, ControlAllowance controlAllowed, LogHook log)
    : controlAllowed_(std::move(controlAllowed)), log_(std::move(log)) {
    for (const auto& handler : handlers) {
        if (!handler) continue;
        const auto types = handler->handledTypes();
        for (std::size_t index = 0; index < handlerOf_.size(); ++index) {
            if (!types.test(index)) continue;
            // The same handler listed twice ends here as well, since its slot is already taken.
            if (handlerOf_[index]) {
                throw std::logic_error("two handlers declare \"" + std::string(wireTypeAt(index)) + "\"");
            }
            handlerOf_[index] = handler;
        }
    }
}

void SessionMessageRouter::dispatch(Message message, Session& session) {
    const std::size_t index = message.index();
    const MessageGateRule& gate = messageGates[index];

    // 1. Before hello.
    if (!session.saidHello && gate.beforeHello == BeforeHello::drop) return;

    // 2. Approval pending.
    if (session.awaitingApproval) {
        switch (gate.whilePending) {
            case WhilePending::pass:
                break;
            case WhilePending::defer:
                session.deferUntilApproved(std::move(message));
                return;
            case WhilePending::drop:
                return;
        }
    }

    // 3. Routing: a missing handler first, then remote control.
    const auto& handler = handlerOf_[index];
    if (!handler) {
        // The message has not been moved from yet, so its type can still be read for the log.
        unhandled(message);
        return;
    }
    // An empty controlAllowed_ lets control through; otherwise a refusal drops the message here
    // without a log line or a reply.
    if (gate.control == Control::needed && controlAllowed_ && !controlAllowed_()) return;
    handler->handleOwned(std::move(message), session);
}

void SessionMessageRouter::unhandled(const Message& message) const {
    if (!log_) return;
    switch (messageGates[message.index()].unhandled) {
        case Unhandled::log:
            log_("control: no handler for \"" + std::string(typeName(message)) + "\"");
            break;
        case Unhandled::logUnknown:
            log_("control: ignoring unknown type \"" + logSafe(typeName(message), 64) + "\"");
            break;
        case Unhandled::ignore:
            break;
    }
}

}  // namespace kestrune
