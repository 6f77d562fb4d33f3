#pragma once

#include <memory>
#include <string>

namespace kestrune {

class Session;

// The server's side of the handshake: an admitted session becomes the active one.
class SessionActivating {
public:
    virtual ~SessionActivating() = default;
    virtual void sessionDidSayHello(const std::shared_ptr<Session>& session) = 0;
    virtual void peerDidIdentify(const std::string& device) = 0;
};

}  // namespace kestrune
