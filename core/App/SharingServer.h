#pragma once

#include "core/Access/PairedDeviceList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// What the application's access views ask of the session server and its access controller. Every
// operation returns at once; the server does the work on its own queue.
class SharingServer {
public:
    virtual ~SharingServer() = default;

    // Makes sure the pairing secret exists and starts the listener; the key, or nothing.
    virtual std::optional<std::vector<uint8_t>> start() = 0;
    // Loads or creates the pairing secret without starting the listener; the key, or nothing.
    virtual std::optional<std::vector<uint8_t>> prepareSecret() = 0;
    virtual void startSharing() = 0;
    virtual void stopSharing() = 0;
    virtual void setKeepAwake(bool on) = 0;

    // The access controller's side.
    virtual void setAllowControl(bool allowed) = 0;
    virtual void revoke(const std::string& key) = 0;
    virtual std::vector<PairedDevice> devices() const = 0;
};

}  // namespace kestrune
