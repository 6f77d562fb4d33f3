/*
 * Adapts RelayLink to the driving interface by forwarding calls to the link it holds.
 */
#include "core/App/LiveRelayLink.h"

namespace kestrune {

LiveRelayLink::Factory LiveRelayLink::factory(RelayLinkPlatform platform, RelayLinkTiming timing) {
    return [platform = std::move(platform), timing](uint16_t localPort) -> std::shared_ptr<RelayLinkDriving> {
        // The platform is copied, not moved, because the factory can be called again.
        return std::make_shared<LiveRelayLink>(RelayLink::create(localPort, platform, timing));
    };
}

void LiveRelayLink::start(std::string baseURL, std::vector<uint8_t> psk) { link_->start(std::move(baseURL), std::move(psk)); }

void LiveRelayLink::stop() { link_->stop(); }

void LiveRelayLink::setOnState(std::function<void(const RelayLinkState&)> onState) {
    // Set on the link's queue, where the link reads it.
    link_->queue().post([link = link_, onState = std::move(onState)]() mutable { link->onState = std::move(onState); });
}

void LiveRelayLink::setLog(LogHook log) { RelayLink::setLog(std::move(log)); }

}  // namespace kestrune
