#pragma once

#include "platform/Storage/Keychain.h"

#include <filesystem>
#include <mutex>

namespace kestrune {

// Secrets as files of the current user: one file per item, mode 0600, in a folder of mode 0700.
// Files are written atomically and read only when they are regular files owned by the user.
class FileKeychain final : public Keychain {
public:
    // <XDG_DATA_HOME, default ~/.local/share>/kestrune
    static std::filesystem::path defaultFolder();

    explicit FileKeychain(std::filesystem::path folder);

    std::string description() const override;
    std::optional<std::vector<uint8_t>> load(const std::string& service, const std::string& account) override;
    KeychainStatus save(const std::string& service, const std::string& account,
                        std::span<const uint8_t> secret) override;
    KeychainStatus remove(const std::string& service, const std::string& account) override;

    // The file name of an item, or nothing when service or account hold characters other than
    // letters, digits, ".", "-" and "_" (or are empty, or start with ".").
    static std::optional<std::string> fileName(const std::string& service, const std::string& account);

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::mutex mutex_;
};

}  // namespace kestrune
