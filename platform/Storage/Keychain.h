#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrune {

// The outcome of a keychain write or removal.
struct KeychainStatus {
    enum class Code {
        ok,
        notFound,     // there was no such item
        unavailable,  // the keychain service could not be reached or did not answer in time
        refused,      // the item or its folder is not ours, or the keychain is locked
        failed,       // the write itself failed; the previous item is unchanged
    };

    Code code = Code::ok;
    std::string detail;

    bool ok() const { return code == Code::ok; }
    static KeychainStatus success() { return {}; }
    // "ok", or the code's name followed by the detail, e.g. "failed (write: No space left on device)".
    std::string text() const;
};

// Where secrets live: items named by a service and an account, holding raw bytes. Writing an item
// replaces the previous one in one step: a failed write leaves the previous item as it was.
// Implementations are safe to call from any thread.
class Keychain {
public:
    virtual ~Keychain() = default;

    // A short description for log lines (never a secret).
    virtual std::string description() const = 0;

    // The item's bytes; nothing when it is missing or cannot be read.
    virtual std::optional<std::vector<uint8_t>> load(const std::string& service, const std::string& account) = 0;
    // Stores bytes as the item, replacing any previous one.
    virtual KeychainStatus save(const std::string& service, const std::string& account,
                                std::span<const uint8_t> secret) = 0;
    // Removes the item.
    virtual KeychainStatus remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace kestrune
