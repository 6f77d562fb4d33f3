/*
 * Asks for the allowance anew at each message, so a change counts from the next one on; without an
 * allowance function nothing is dropped.
 */
#include "core/Input/ControlGatedInputHandler.h"

namespace kestrune {

ControlGatedInputHandler::ControlGatedInputHandler(std::shared_ptr<SessionMessageHandling> inner,
                                                   Allowance isAllowed, ControlTest isControl)
    : inner_(std::move(inner)), isAllowed_(std::move(isAllowed)), isControl_(std::move(isControl)) {}

void ControlGatedInputHandler::handle(const Message& message, Session& session) {
    if (isAllowed_ && !isAllowed_()) {
        const bool control = isControl_ ? isControl_(message) : true;
        if (control) return;
    }
    if (inner_) inner_->handle(message, session);
}

}  // namespace kestrune
