#pragma once

#include "core/App/SharingServer.h"

#include <memory>

namespace kestrune {

class SessionServer;

// The session server and its access controller as the access views see them. Holds the server; the
// views hold this weakly.
class SessionServerSharing final : public SharingServer {
public:
    explicit SessionServerSharing(std::shared_ptr<SessionServer> server) : server_(std::move(server)) {}

    std::optional<std::vector<uint8_t>> start() override;
    std::optional<std::vector<uint8_t>> prepareSecret() override;
    void startSharing() override;
    void stopSharing() override;
    void setKeepAwake(bool on) override;
    void setAllowControl(bool allowed) override;
    void revoke(const std::string& key) override;
    std::vector<PairedDevice> devices() const override;

    const std::shared_ptr<SessionServer>& server() const { return server_; }

private:
    std::shared_ptr<SessionServer> server_;
};

}  // namespace kestrune
