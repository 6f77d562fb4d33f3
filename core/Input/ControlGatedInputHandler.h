#pragma once

#include "core/Session/SessionMessageHandling.h"

#include <functional>
#include <memory>

namespace kestrune {

// Drops control messages while remote control is not allowed; passes everything else on.
class ControlGatedInputHandler final : public SessionMessageHandling {
public:
    using Allowance = std::function<bool()>;
    using ControlTest = std::function<bool(const Message&)>;

    // isControl defaults to "every message counts as control".
    ControlGatedInputHandler(std::shared_ptr<SessionMessageHandling> inner, Allowance isAllowed,
                             ControlTest isControl = nullptr);

    void handle(const Message& message, Session& session) override;

private:
    std::shared_ptr<SessionMessageHandling> inner_;
    Allowance isAllowed_;
    ControlTest isControl_;
};

}  // namespace kestrune
