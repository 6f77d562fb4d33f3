#pragma once

#include "core/Protocol/Message.h"

#include <bitset>
#include <variant>

namespace kestrune {

class Session;

// A handler of the router: takes the messages of the types it declares. The router hands it only those, so
// each type has one handler. Runs on the session server's queue.
class SessionMessageHandling {
public:
    // A set of message types, by Message::index().
    using Types = std::bitset<std::variant_size_v<Message>>;

    // The set of the given message types.
    template <class... T>
    static Types typesOf() {
        Types types;
        (types.set(messageIndex<T>()), ...);
        return types;
    }

    virtual ~SessionMessageHandling() = default;

    // The message types this handler takes; asked once, when the router is built.
    virtual Types handledTypes() const = 0;
    virtual void handle(const Message& message, Session& session) = 0;
    // The same for a message the caller gives away: a handler that keeps part of it (a file chunk's text)
    // moves it on instead of copying it. By default, handle.
    virtual void handleOwned(Message&& message, Session& session) { handle(message, session); }
};

}  // namespace kestrune
