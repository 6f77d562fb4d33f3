#pragma once

#include "core/Access/ApprovalRequest.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace kestrune {

// The user's answer to an approval request: its id, and allow (true) or deny (false).
using ApprovalDecision = std::function<void(int64_t requestId, bool allow)>;

// Where approval requests are put in front of the user (the approval panel). Main thread only.
class ApprovalPresenting {
public:
    virtual ~ApprovalPresenting() = default;
    // Shows the request, replacing any shown one without a decision for it.
    virtual void show(const ApprovalRequest& request) = 0;
    // Closes whatever is shown, without a decision.
    virtual void close() = 0;
    // The id of the request awaiting a decision, if any.
    virtual std::optional<int64_t> requestId() const = 0;
};

}  // namespace kestrune
