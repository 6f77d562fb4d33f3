#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kestrune {

class Session;

// What the computer does when the phone disconnects, after a grace time for the phone to come back.
struct DisconnectPolicy {
    std::string action = "nothing";  // "nothing", "lock" or "sleep"
    int64_t graceMs = 5000;

    bool operator==(const DisconnectPolicy&) const = default;
};

// What the power handler needs of the server.
class PowerSessionContext {
public:
    virtual ~PowerSessionContext() = default;
    virtual bool isActive(const Session& session) const = 0;
    virtual void setDisconnectPolicy(const DisconnectPolicy& policy) = 0;
};

}  // namespace kestrune
