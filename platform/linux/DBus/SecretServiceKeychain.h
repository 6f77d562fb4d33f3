#pragma once

#include "platform/Storage/Keychain.h"

#include <string>

namespace kestrune {

// Secrets in the desktop's Secret Service (GNOME Keyring, KWallet...) through libsecret: one item per
// service and account in the default collection, holding the raw bytes. Every call gives up after
// the time limit, so a service that hangs or waits for a prompt cannot stall the caller.
class SecretServiceKeychain final : public Keychain {
public:
    explicit SecretServiceKeychain(double timeoutSeconds = 5.0);

    // Whether a Secret Service answers on the session bus within the time limit and its default
    // collection exists and is unlocked. On false, reason tells why. Never starts a session bus.
    static bool usable(double timeoutSeconds, std::string* reason = nullptr);

    std::string description() const override { return "Secret Service"; }
    std::optional<std::vector<uint8_t>> load(const std::string& service, const std::string& account) override;
    KeychainStatus save(const std::string& service, const std::string& account,
                        std::span<const uint8_t> secret) override;
    KeychainStatus remove(const std::string& service, const std::string& account) override;

private:
    double timeoutSeconds_;
};

}  // namespace kestrune
