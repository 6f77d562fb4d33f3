/*
 * Turns a device id into a key by checking its length and characters before hashing; an absent or
 * unsuitable id yields no key.
 */
#include "core/Access/DeviceKey.h"

#include "platform/Crypto/Crypto.h"

namespace kestrune::DeviceKey {

std::optional<std::string> forDeviceId(const std::optional<std::string>& deviceId) {
    if (!deviceId) return std::nullopt;
    const std::string& id = *deviceId;
    if (id.size() < 16 || id.size() > 64) return std::nullopt;
    for (char c : id) {
        // One other byte, such as a space, rejects the whole id.
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_';
        if (!allowed) return std::nullopt;
    }
    return crypto::hex(crypto::sha256(crypto::bytesOf(id)));
}

}  // namespace kestrune::DeviceKey
