#pragma once

#include "platform/Storage/Keychain.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrune {

// The one keychain item that holds the pairing secret, named by service and account.
class KeychainStore {
public:
    using Bytes = std::vector<uint8_t>;

    KeychainStore(std::shared_ptr<Keychain> keychain, std::string service, std::string account);

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

    // The item's bytes; nothing when it is missing or cannot be read.
    std::optional<Bytes> load() const;
    // Replaces the item in one step; on failure the previous item stays and the status says why.
    KeychainStatus save(std::span<const uint8_t> secret) const;
    // Removes the item. Callers may ignore the status.
    KeychainStatus remove() const;

    // A secret handed out, or the reason there is none.
    struct Outcome {
        std::optional<Bytes> secret;  // present only on success
        KeychainStatus status;
    };

    // The stored secret, or when there is none a new one, generated and saved. No secret when the
    // generation or the save failed; the status says why.
    Outcome loadOrCreate() const;

    // A new secret in place of the stored one. When generating or saving fails, the stored secret is
    // left as it was and the status reports the failure.
    Outcome replaceWithNew() const;

private:
    std::shared_ptr<Keychain> keychain_;
    std::string service_;
    std::string account_;
};

}  // namespace kestrune
