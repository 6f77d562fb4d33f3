#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrune {

class Session;

// What admission needs from the phone's hello.
struct PeerHello {
    std::string device;
    std::optional<std::string> deviceId;
    std::optional<std::string> verifyNonce;

    bool operator==(const PeerHello&) const = default;
};

// Admits a phone that said hello: at once when it is known, otherwise after the user's approval.
// onApproved runs once the phone is admitted, never when it is denied or the request lapses.
class SessionAdmitting {
public:
    virtual ~SessionAdmitting() = default;
    virtual void admit(const std::shared_ptr<Session>& session, PeerHello peer, std::function<void()> onApproved) = 0;
};

}  // namespace kestrune
