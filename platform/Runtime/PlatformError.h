#pragma once

#include <stdexcept>
#include <string>

namespace kestrune {

// Errors of the platform layer: a domain, a code and a description.
class PlatformError : public std::runtime_error {
public:
    PlatformError(std::string domain, int code, const std::string& description)
        : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}
    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

private:
    std::string domain_;
    int code_;
};

}  // namespace kestrune
