/*
 * Opens private folders and reads, replaces, appends to and removes files by working on open
 * descriptors, so a check and the use after it concern the same object even if a path changes
 * meanwhile. Callers usually open a DirectoryHandle first and pass it with a file name; appending
 * takes a full path instead. Failed steps surface as FileError, while a missing file is an
 * ordinary result for reading and removal.
 */
#include "platform/Storage/PrivateFiles.h"

#include "platform/Crypto/Crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrune {

namespace {

[[noreturn]] void fail(const std::string& step, int error) {
    throw FileError(step + ": " + std::strerror(error));
}

// O_NOFOLLOW makes the open fail when name itself is a symbolic link. O_CLOEXEC keeps the
// descriptor from leaking into programs this process starts.
int openDirAt(int parent, const char* name, bool followLink) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    return ::openat(parent, name, flags);
}

}  // namespace

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
    if (this != &other) {
        // The old descriptor is closed before the new one is taken over, which lets the walk in
        // openPrivateDirectory release each parent as it descends.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

DirectoryHandle::~DirectoryHandle() {
    if (fd_ >= 0) ::close(fd_);
}

DirectoryHandle openPrivateDirectory(const std::filesystem::path& path) {
    if (!path.is_absolute()) throw FileError("not an absolute path: " + path.string());
    std::vector<std::string> parts;
    for (const auto& part : path.relative_path()) {
        std::string s = part.string();
        if (s.empty() || s == ".") continue;
        // Refused rather than resolved: after a symbolic link, ".." can lead somewhere other than
        // the text of the path suggests.
        if (s == "..") throw FileError("path with ..: " + path.string());
        parts.push_back(s);
    }
    DirectoryHandle current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.fd() < 0) fail("open /", errno);
    for (size_t i = 0; i < parts.size(); ++i) {
        // For "/a/b/c", a and b may be symbolic links, but c may not.
        bool last = i + 1 == parts.size();
        const char* name = parts[i].c_str();
        int fd = openDirAt(current.fd(), name, !last);
        if (fd < 0 && errno == ENOENT) {
            // EEXIST means someone else created the folder after the first open failed. The second
            // open then decides whether it can be used.
            if (::mkdirat(current.fd(), name, 0700) != 0 && errno != EEXIST) fail("create folder " + parts[i], errno);
            fd = openDirAt(current.fd(), name, !last);
        }
        if (fd < 0) fail("open folder " + parts[i], errno);
        current = DirectoryHandle(fd);
    }
    struct stat st {};
    if (::fstat(current.fd(), &st) != 0) fail("stat folder", errno);
    if (st.st_uid != ::geteuid()) throw FileError("folder " + path.string() + " belongs to another user");
    // Mode 0755 has 055 left under the mask and is narrowed to 0700; a mode such as 0500 has no
    // group or other bits and stays as it is.
    if ((st.st_mode & 077) != 0 && ::fchmod(current.fd(), 0700) != 0) fail("narrow folder mode", errno);
    return current;
}

void writeFileAtomically(const DirectoryHandle& directory, const std::string& name, std::span<const uint8_t> bytes,
                         unsigned mode) {
    auto suffix = crypto::randomBytes(6);
    if (!suffix) throw FileError("no random bytes for a temporary name");
    // The temporary file lives in the target's own directory because a rename cannot cross file
    // systems. With O_EXCL, a name that already exists is an error and is not overwritten.
    std::string temporary = "." + name + ".tmp-" + crypto::hex(*suffix);
    int fd = ::openat(directory.fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    if (fd < 0) fail("create " + temporary, errno);
    // The error number is passed by value, so close and unlinkat cannot overwrite it. discard does
    // not return, because fail throws; the write loop relies on that, or it would add -1 to
    // written.
    auto discard = [&](const std::string& step, int error) {
        ::close(fd);
        ::unlinkat(directory.fd(), temporary.c_str(), 0);
        fail(step, error);
    };
    // The umask may have narrowed the mode further; make it exactly what was asked for.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) discard("set mode", errno);
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            discard("write " + temporary, errno);
        }
        // A write may accept fewer bytes than it was given, so the loop continues from the new
        // offset.
        written += static_cast<size_t>(n);
    }
    // The data must be synced before the rename; otherwise a crash could leave the final name on
    // incomplete contents.
    if (::fsync(fd) != 0) discard("sync " + temporary, errno);
    // discard is not used from here on, since it would close the descriptor a second time, and by
    // then the number could belong to another file.
    if (::close(fd) != 0) {
        int error = errno;
        ::unlinkat(directory.fd(), temporary.c_str(), 0);
        fail("close " + temporary, error);
    }
    if (::renameat(directory.fd(), temporary.c_str(), directory.fd(), name.c_str()) != 0) {
        int error = errno;
        ::unlinkat(directory.fd(), temporary.c_str(), 0);
        fail("rename to " + name, error);
    }
    ::fsync(directory.fd());
}

std::optional<std::vector<uint8_t>> readOwnedFile(const DirectoryHandle& directory, const std::string& name,
                                                  size_t maxBytes) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the file type check
    // below then rejects it.
    int fd = ::openat(directory.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("open " + name, errno);
    }
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail("stat " + name, errno);
    if (!S_ISREG(st.st_mode)) throw FileError(name + " is not a regular file");
    if (st.st_uid != ::geteuid()) throw FileError(name + " belongs to another user");
    if (static_cast<uint64_t>(st.st_size) > maxBytes) throw FileError(name + " is too large");
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(st.st_size));
    uint8_t buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read " + name, errno);
        }
        if (n == 0) break;
        // Checked again while reading because the file can grow after fstat. A file of exactly
        // maxBytes is accepted.
        if (out.size() + static_cast<size_t>(n) > maxBytes) throw FileError(name + " is too large");
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

bool removeFile(const DirectoryHandle& directory, const std::string& name) {
    // The directory is synced after the unlink so that the removal itself reaches the disk.
    if (::unlinkat(directory.fd(), name.c_str(), 0) == 0) {
        ::fsync(directory.fd());
        return true;
    }
    if (errno == ENOENT) return false;
    fail("remove " + name, errno);
}

// Unlike openPrivateDirectory, this creates nothing and does not check owner or mode.
DirectoryHandle openSharedDirectory(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("open " + path.string(), errno);
    return DirectoryHandle(fd);
}

void appendToOwnedFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    // O_APPEND puts each write at the end the file has at that moment, so a second writer's data
    // is not overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK,
                    0600);
    if (fd < 0) fail("open " + path.string(), errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) fail("inspect " + path.string(), errno);
    if (!S_ISREG(info.st_mode)) throw FileError(path.string() + " is not a regular file");
    if (info.st_uid != ::geteuid()) throw FileError(path.string() + " belongs to another user");
    // All these checks come before the first write, so a rejected file receives no bytes.
    if (info.st_nlink != 1) throw FileError(path.string() + " has more than one name");
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) fail("narrow " + path.string(), errno);
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write " + path.string(), errno);
        }
        written += static_cast<size_t>(n);
    }
}

}  // namespace kestrune
