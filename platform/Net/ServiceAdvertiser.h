#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kestrune {

// Announces a listener on the local network. The advertisement lasts as long as the handle.
class ServiceAdvertiser {
public:
    class Advertisement {
    public:
        virtual ~Advertisement() = default;
    };
    virtual ~ServiceAdvertiser() = default;
    // Never throws: a service that cannot be announced is logged by the implementation.
    virtual std::unique_ptr<Advertisement> advertise(const std::string& name, const std::string& type,
                                                     std::uint16_t port) = 0;
};

}  // namespace kestrune
