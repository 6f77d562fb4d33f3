#pragma once

#include <optional>
#include <string>

namespace kestrune::DeviceKey {

// The identity under which a phone is remembered: the lowercase hexadecimal SHA-256 of its device id,
// made only for an id of 16 to 64 characters drawn from a-z, A-Z, 0-9, "-" and "_".
std::optional<std::string> forDeviceId(const std::optional<std::string>& deviceId);

}  // namespace kestrune::DeviceKey
