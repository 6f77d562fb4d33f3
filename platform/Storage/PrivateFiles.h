#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune {

// A file-system step failed; what() names the step and the system's reason.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An open directory descriptor, closed on destruction.
class DirectoryHandle {
public:
    DirectoryHandle() = default;
    explicit DirectoryHandle(int fd) : fd_(fd) {}
    DirectoryHandle(DirectoryHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    ~DirectoryHandle();

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Opens the directory at an absolute path, creating missing folders with mode 0700. The last folder
// is opened without following a symbolic link and must belong to the current user; when it allows
// group or other access it is narrowed to 0700. Throws FileError.
DirectoryHandle openPrivateDirectory(const std::filesystem::path& path);

// Opens an existing directory that may be shared with other users (the temporary folder), following
// links on the way as the system does. Throws FileError.
DirectoryHandle openSharedDirectory(const std::filesystem::path& path);

// Appends bytes to the file at path in one write, creating it with mode 0600 when it is missing. The
// last component is never followed as a symbolic link, and the file must be a regular file of the
// current user with no other name (a hard link could lead the write to another of the user's files);
// wider access is narrowed to 0600. Throws FileError when any of that fails.
void appendToOwnedFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Replaces name inside the directory with bytes: a fresh temporary file (O_EXCL, O_NOFOLLOW, the
// given mode) is written and synced, then renamed over name, and the directory is synced. On any
// failure the old file stays as it was and FileError is thrown.
void writeFileAtomically(const DirectoryHandle& directory, const std::string& name, std::span<const uint8_t> bytes,
                         unsigned mode);

// Reads name inside the directory without following a symbolic link. Nothing when there is no such
// file. Throws FileError when it is not a regular file owned by the current user, when it is larger
// than maxBytes, or when reading fails.
std::optional<std::vector<uint8_t>> readOwnedFile(const DirectoryHandle& directory, const std::string& name,
                                                  size_t maxBytes);

// Removes name inside the directory; false when there was no such file. Throws FileError otherwise.
bool removeFile(const DirectoryHandle& directory, const std::string& name);

}  // namespace kestrune
