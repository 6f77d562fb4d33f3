#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune {

// A new phone waiting for the user's decision, as the approval panel shows it.
struct ApprovalRequest {
    int64_t id = 0;                   // unique per controller, counting from 1
    std::string deviceName;           // as the phone sent it in hello
    std::optional<std::string> code;  // the six-digit verification code, when it can be derived
    bool rememberable = false;        // allowing it adds the phone to the paired list

    bool operator==(const ApprovalRequest&) const = default;
};

}  // namespace kestrune
