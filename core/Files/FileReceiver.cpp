/*
 * Writes incoming transfers to disk on a serial queue. The public calls post their work;
 * beginNow() opens the file and puts an entry in incoming_, chunkNow() appends to it and re-arms
 * its watchdog, and the entry leaves through complete(), which keeps the file, or drop(), which
 * deletes it. Tasks hold a weak pointer, so a queued one does nothing once the receiver is gone. A
 * count of Base64 text not yet handled, under a mutex of its own, tells callers when to pause.
 */
#include "core/Files/FileReceiver.h"

#include "core/Files/FileNameRules.h"
#include "core/Session/LogText.h"
#include "platform/Crypto/Base64.h"
#include "platform/Storage/XdgDirs.h"
#include "platform/Storage/XdgUserDirs.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

// Writes all of bytes; false on the first error (a full disk, a file size limit).
bool writeAll(int fd, const uint8_t* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Counts an error other than "not found" as taken, so that a name that cannot be looked up is not
// offered as free; a link counts by itself, even when its target is missing.
bool entryExists(int folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

int64_t unixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::filesystem::path FileReceiver::defaultDownloadsRoot() {
    if (auto downloads = xdg::userDir("DOWNLOAD")) return *downloads / "Varno";
    const auto home = xdg::home();
    std::error_code error;
    if (std::filesystem::is_directory(home / "Downloads", error)) return home / "Downloads" / "Varno";
    return home / "Varno";
}

std::shared_ptr<FileReceiver> FileReceiver::create(Options options) {
    return std::shared_ptr<FileReceiver>(new FileReceiver(std::move(options)));
}

FileReceiver::FileReceiver(Options options)
    : options_(std::move(options)), queue_(std::make_unique<SerialQueue>("com.kestrune.files.rx")) {}

FileReceiver::~FileReceiver() {
    SerialQueue::release(queue_);
    // Nothing runs on the queue any more: what is still open is dropped like stop() does.
    while (!incoming_.empty()) drop(incoming_.begin()->first);
}

void FileReceiver::begin(int64_t id, const std::string& name, int64_t size, const std::optional<std::string>& mime,
                         const std::optional<std::string>&) {
    queue_->post([weak = weak_from_this(), id, name, size, mime] {
        if (auto self = weak.lock()) self->beginNow(id, name, size, mime);
    });
}

void FileReceiver::chunk(int64_t id, int64_t seq, ChunkText b64) {
    {
        // Counted before the task is posted: the other way round, chunkDone() could subtract first
        // and take the unsigned count below zero.
        std::lock_guard lock(backlogMutex_);
        backlogBytes_ += b64.size();
    }
    queue_->post([weak = weak_from_this(), id, seq, b64 = std::move(b64)] {
        auto self = weak.lock();
        if (!self) return;
        self->chunkNow(id, seq, b64);
        self->chunkDone(b64.size());
    });
}

void FileReceiver::chunkDone(std::size_t textBytes) {
    std::function<void()> drained;
    {
        std::lock_guard lock(backlogMutex_);
        backlogBytes_ -= textBytes;
        if (drained_ && backlogBytes_ <= maxBacklogBytes) drained = std::exchange(drained_, nullptr);
    }
    // Called after the lock is released, so that the callback may call holdWhileBacklogged() or
    // chunk() again without locking the mutex twice.
    if (drained) drained();
}

// True means held: the backlog is above 2097152 bytes and drained is kept for one call. False
// means drained was not stored and will not be called, either because there is room or because an
// earlier callback still waits. Test and store share the lock with chunkDone(), so the backlog
// cannot drain between them unnoticed.
bool FileReceiver::holdWhileBacklogged(std::function<void()> drained) {
    std::lock_guard lock(backlogMutex_);
    if (backlogBytes_ <= maxBacklogBytes || drained_) return false;
    drained_ = std::move(drained);
    return true;
}

void FileReceiver::remoteCancel(int64_t id, const std::optional<std::string>& reason) {
    queue_->post([weak = weak_from_this(), id, reason] {
        auto self = weak.lock();
        if (!self || !self->incoming_.contains(id)) return;
        self->drop(id);
        self->write("transfer " + std::to_string(id) + " cancelled by peer: " + (reason ? logSafe(*reason) : "?"));
    });
}

bool FileReceiver::has(int64_t id) {
    bool found = false;
    queue_->sync([&] { found = incoming_.contains(id); });
    return found;
}

void FileReceiver::stop() {
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        while (!self->incoming_.empty()) self->drop(self->incoming_.begin()->first);
    });
}

void FileReceiver::beginNow(int64_t id, const std::string& name, int64_t size, const std::optional<std::string>& mime) {
    if (incoming_.contains(id)) {
        send(msg::TransferCancel{id, "duplicateTransfer"});
        return;
    }
    if (size < 1) {
        send(msg::TransferCancel{id, "empty"});
        return;
    }
    if (size > maxFileBytes) {
        send(msg::TransferCancel{id, "tooLarge"});
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(options_.downloadsRoot, error);
    // The open descriptor stands for this very directory: openat() and a later unlinkat() reach it
    // even when the path is renamed meanwhile.
    const int folder = error ? -1 : ::open(options_.downloadsRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        const std::string reason = error ? error.message() : std::strerror(errno);
        write("transfer " + std::to_string(id) + " begin failed: " + reason);
        send(msg::TransferCancel{id, "openFailed"});
        return;
    }

    // The name is only ever looked up inside the folder, and the file is created there exclusively and
    // without following a link: neither the phone's name nor an entry planted in the folder can make
    // the write land elsewhere. A name taken between the check and the creation picks the next one.
    std::string wanted = FileNameRules::sanitized(name, "file-" + std::to_string(id));
    std::string chosen;
    int fd = -1;
    // Say a 254-byte name is taken. With " 2" it has 256 bytes, the lookups fail with ENAMETOOLONG
    // and count as taken, so uniquified() ends at the name with the time, openat() refuses it and
    // the name is cut to at most 240 bytes for the next round. A cut name cannot enter that branch
    // again, so the cut happens once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        chosen = FileNameRules::uniquified(
            wanted, [folder](const std::string& candidate) { return entryExists(folder, candidate); }, unixSeconds());
        fd = ::openat(folder, chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == ENAMETOOLONG && wanted.size() > FileNameRules::maxCutBytes) {
            // A name just under the file system's limit has no room for the " 2" that tells a second copy
            // apart: it is cut as a longer name would have been.
            wanted = FileNameRules::cut(wanted);
            continue;
        }
        // EEXIST means another entry took the name after the lookup, which a new round can solve;
        // other errors end the search.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        write("transfer " + std::to_string(id) + " begin failed: " + std::strerror(errno));
        ::close(folder);
        send(msg::TransferCancel{id, "openFailed"});
        return;
    }

    Incoming entry;
    entry.folder = folder;
    entry.name = chosen;
    entry.fd = fd;
    entry.expected = size;
    incoming_.emplace(id, std::move(entry));
    armWatchdog(id);
    write("transfer " + std::to_string(id) + " begin: " + logSafe(chosen, 256) + " " + std::to_string(size) + "B (" +
          (mime ? logSafe(*mime) : "?") + ")");
}

void FileReceiver::chunkNow(int64_t id, int64_t seq, std::string_view b64) {
    auto it = incoming_.find(id);
    if (it == incoming_.end()) {
        send(msg::TransferCancel{id, "unknownTransfer"});
        return;
    }
    Incoming& entry = it->second;
    std::vector<uint8_t>& bytes = chunkBytes_;
    if (!base64::decodeInto(b64, bytes) || bytes.empty()) {
        // fail() erases the entry that `entry` refers to, so each failure returns at once; for the
        // same reason complete() comes last.
        fail(id, "badChunk");
        return;
    }
    // lastSeq starts at -1, so the first chunk has number 0; a repeated or skipped number ends the
    // transfer.
    if (seq != entry.lastSeq + 1) {
        fail(id, "outOfOrder");
        return;
    }
    const auto length = static_cast<int64_t>(bytes.size());
    // With 10 bytes announced and 8 received, a chunk of 3 fails here, before anything of it is
    // written.
    if (entry.received + length > entry.expected) {
        fail(id, "overflow");
        return;
    }
    if (!writeAll(entry.fd, bytes.data(), bytes.size())) {
        fail(id, "writeFailed");
        return;
    }
    entry.received += length;
    entry.lastSeq = seq;
    armWatchdog(id);
    // Measured from the last report and not from multiples of the step: chunks of 1500000 bytes
    // give reports at 3000000 and 6000000.
    if (entry.received - entry.lastProgressSent >= progressStep) {
        entry.lastProgressSent = entry.received;
        send(msg::TransferProgress{id, entry.received});
    }
    if (entry.received == entry.expected) complete(id);
}

void FileReceiver::armWatchdog(int64_t id) {
    auto it = incoming_.find(id);
    if (it == incoming_.end()) return;
    // The old timer is replaced, so the time limit counts from the latest accepted chunk. fail()
    // looks the id up again and does nothing when the transfer has ended.
    if (it->second.watchdog) it->second.watchdog->cancel();
    it->second.watchdog = queue_->after(options_.inactivitySeconds, [weak = weak_from_this(), id] {
        if (auto self = weak.lock()) self->fail(id, "timeout");
    });
}

void FileReceiver::fail(int64_t id, const std::string& reason) {
    if (!incoming_.contains(id)) return;
    write("transfer " + std::to_string(id) + " failed: " + reason);
    drop(id);
    send(msg::TransferCancel{id, reason});
}

void FileReceiver::complete(int64_t id) {
    auto entry = take(id);
    if (!entry) return;
    ::close(entry->folder);
    const std::string path = (options_.downloadsRoot / entry->name).string();
    write("transfer " + std::to_string(id) + " done: " + logSafe(path, 512));
    send(msg::TransferDone{id, path});
}

std::optional<FileReceiver::Incoming> FileReceiver::take(int64_t id) {
    auto it = incoming_.find(id);
    if (it == incoming_.end()) return std::nullopt;
    // Moved out before the erase; the descriptors are plain numbers that nothing closes by itself,
    // so the caller has to close the folder.
    Incoming entry = std::move(it->second);
    incoming_.erase(it);
    if (entry.watchdog) entry.watchdog->cancel();
    ::close(entry.fd);
    return entry;
}

// The partial file is removed through the folder descriptor, which take() leaves open for this; an
// unknown id changes nothing.
void FileReceiver::drop(int64_t id) {
    auto entry = take(id);
    if (!entry) return;
    ::unlinkat(entry->folder, entry->name.c_str(), 0);
    ::close(entry->folder);
}

void FileReceiver::send(const Message& message) const {
    if (options_.reply) options_.reply(message);
}

void FileReceiver::write(const std::string& line) const {
    if (options_.log) options_.log(line);
}

}  // namespace kestrune
