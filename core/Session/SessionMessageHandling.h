#pragma once

#include "core/Protocol/Message.h"

namespace kestrune {

class Session;

// A handler of the router: takes one message of a session. Runs on the session server's queue.
class SessionMessageHandling {
public:
    virtual ~SessionMessageHandling() = default;
    virtual void handle(const Message& message, Session& session) = 0;
};

}  // namespace kestrune
