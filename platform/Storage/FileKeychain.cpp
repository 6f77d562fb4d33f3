/*
 * Stores each secret in a file whose name is built from the service and account. Loading, saving
 * and removing take the same path: check the name, take the mutex, open the private folder afresh,
 * then act on the file through that folder handle. FileErrors from these steps don't reach the
 * caller; they become an empty result or a KeychainStatus.
 */
#include "platform/Storage/FileKeychain.h"

#include "platform/Storage/PrivateFiles.h"
#include "platform/Storage/XdgDirs.h"

namespace kestrune {

namespace {

constexpr size_t maxSecretBytes = 64 * 1024;

// Without "/" and a leading ".", a part can't name another directory. Two parts of 120 characters
// give 120 + 1 + 120 + 7 = 248, within the 255 bytes Linux file systems commonly allow for a name.
bool safePart(const std::string& part) {
    if (part.empty() || part.size() > 120 || part.front() == '.') return false;
    for (char c : part) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::filesystem::path FileKeychain::defaultFolder() { return xdg::dataHome() / "kestrune"; }

FileKeychain::FileKeychain(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::string FileKeychain::description() const { return "file keychain in " + folder_.string(); }

std::optional<std::string> FileKeychain::fileName(const std::string& service, const std::string& account) {
    if (!safePart(service) || !safePart(account)) return std::nullopt;
    return service + "." + account + ".secret";
}

std::optional<std::vector<uint8_t>> FileKeychain::load(const std::string& service, const std::string& account) {
    auto name = fileName(service, account);
    if (!name) return std::nullopt;
    std::lock_guard lock(mutex_);
    try {
        DirectoryHandle folder = openPrivateDirectory(folder_);
        return readOwnedFile(folder, *name, maxSecretBytes);
    } catch (const FileError&) {
        // A bad name, an unusable folder and a failed read all look the same to the caller: no
        // secret.
        return std::nullopt;
    }
}

KeychainStatus FileKeychain::save(const std::string& service, const std::string& account,
                                  std::span<const uint8_t> secret) {
    auto name = fileName(service, account);
    if (!name) return {KeychainStatus::Code::refused, "bad item name"};
    std::lock_guard lock(mutex_);
    // Declared outside the two try blocks so they can report differently: a folder that can't be
    // opened is refused, a write that breaks down is failed.
    DirectoryHandle folder;
    try {
        folder = openPrivateDirectory(folder_);
    } catch (const FileError& error) {
        return {KeychainStatus::Code::refused, error.what()};
    }
    try {
        writeFileAtomically(folder, *name, secret, 0600);
        return KeychainStatus::success();
    } catch (const FileError& error) {
        return {KeychainStatus::Code::failed, error.what()};
    }
}

KeychainStatus FileKeychain::remove(const std::string& service, const std::string& account) {
    auto name = fileName(service, account);
    if (!name) return {KeychainStatus::Code::refused, "bad item name"};
    std::lock_guard lock(mutex_);
    try {
        DirectoryHandle folder = openPrivateDirectory(folder_);
        // False from removeFile is reported as notFound, apart from errors, which arrive as
        // exceptions.
        if (!removeFile(folder, *name)) return {KeychainStatus::Code::notFound, {}};
        return KeychainStatus::success();
    } catch (const FileError& error) {
        return {KeychainStatus::Code::failed, error.what()};
    }
}

}  // namespace kestrune
