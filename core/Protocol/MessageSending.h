#pragma once

#include "core/Protocol/Message.h"

namespace kestrune {

// Something that writes control messages to the phone. Fire and forget: a message that cannot be
// encoded or written is lost.
class MessageSending {
public:
    virtual ~MessageSending() = default;
    virtual void send(const Message& message) = 0;
};

}  // namespace kestrune
