#pragma once

#include "platform/Net/ServiceAdvertiser.h"
#include "platform/Runtime/LogHook.h"

namespace kestrune {

// Announces services through the Avahi daemon (DNS-SD on the local network). Without a reachable
// daemon it writes one log line and announces nothing; the caller runs on unannounced.
class AvahiAdvertiser final : public ServiceAdvertiser {
public:
    explicit AvahiAdvertiser(LogHook log = {}) : log_(std::move(log)) {}
    std::unique_ptr<Advertisement> advertise(const std::string& name, const std::string& type,
                                             std::uint16_t port) override;

private:
    LogHook log_;
};

}  // namespace kestrune
