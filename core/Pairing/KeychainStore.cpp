/*
 * Keeps one secret in the keychain under a fixed service and account. loadOrCreate returns the
 * stored secret, or falls through to replaceWithNew, which hands out a new one only once it has
 * been saved.
 */
#include "core/Pairing/KeychainStore.h"

#include "core/Pairing/Pairing.h"

namespace kestrune {

KeychainStore::KeychainStore(std::shared_ptr<Keychain> keychain, std::string service, std::string account)
    : keychain_(std::move(keychain)), service_(std::move(service)), account_(std::move(account)) {}

std::optional<KeychainStore::Bytes> KeychainStore::load() const { return keychain_->load(service_, account_); }

KeychainStatus KeychainStore::save(std::span<const uint8_t> secret) const {
    return keychain_->save(service_, account_, secret);
}

KeychainStatus KeychainStore::remove() const { return keychain_->remove(service_, account_); }

KeychainStore::Outcome KeychainStore::loadOrCreate() const {
    if (auto stored = load()) return {std::move(stored), KeychainStatus::success()};
    return replaceWithNew();
}

KeychainStore::Outcome KeychainStore::replaceWithNew() const {
    auto secret = Pairing::generateSecret();
    // Returning before save leaves the keychain item as it was.
    if (!secret) return {std::nullopt, {KeychainStatus::Code::failed, "no random bytes"}};
    // No removal first: the keychain swaps the item in one step, so a failed save keeps the old secret.
    KeychainStatus status = save(*secret);
    // The unsaved secret is withheld, or the caller could use one that a later load would not
    // find.
    if (!status.ok()) return {std::nullopt, status};
    return {std::move(secret), status};
}

}  // namespace kestrune
