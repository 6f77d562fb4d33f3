#pragma once

#include "core/Relay/RelayLink.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrune {

// The relay link as the relay controller drives it.
class RelayLinkDriving {
public:
    virtual ~RelayLinkDriving() = default;
    // Both return at once; the link acts on its own queue.
    virtual void start(std::string baseURL, std::vector<uint8_t> psk) = 0;
    virtual void stop() = 0;
    // Told of every state change, on the link's queue.
    virtual void setOnState(std::function<void(const RelayLinkState&)> onState) = 0;
    // Where the link's log lines go.
    virtual void setLog(LogHook log) = 0;
};

}  // namespace kestrune
