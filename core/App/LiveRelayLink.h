#pragma once

#include "core/App/RelayLinkDriving.h"

#include <memory>

namespace kestrune {

// The real relay link behind the relay controller.
class LiveRelayLink final : public RelayLinkDriving {
public:
    using Factory = std::function<std::shared_ptr<RelayLinkDriving>(uint16_t localPort)>;

    // Makes links over the given platform (WebSockets and loopback connections).
    static Factory factory(RelayLinkPlatform platform, RelayLinkTiming timing = {});

    explicit LiveRelayLink(std::shared_ptr<RelayLink> link) : link_(std::move(link)) {}

    void start(std::string baseURL, std::vector<uint8_t> psk) override;
    void stop() override;
    void setOnState(std::function<void(const RelayLinkState&)> onState) override;
    void setLog(LogHook log) override;

    const std::shared_ptr<RelayLink>& link() const { return link_; }

private:
    std::shared_ptr<RelayLink> link_;
};

}  // namespace kestrune
