/*
 * Streams local files to the phone, one at a time, on a serial queue. send() notes the current
 * epoch and posts; the task runs sendBody(), which checks and announces the file, and
 * streamChunks() reads, encodes and hands over chunks through a ChunkWindow that limits how many
 * wait at the connection. cancel() is noticed between chunks, while stop() also wakes a waiting
 * transfer through running_. mutex_ guards what callers and the queue share: the log hook, the
 * epoch, the id sets and running_, which points to a window on sendBody()'s stack.
 */
#include "core/Files/FileSender.h"

#include "core/Channel/SecureChannel.h"
#include "core/Protocol/Frame.h"
#include "core/Protocol/Message.h"
#include "core/Session/LogText.h"
#include "platform/Crypto/Base64.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

// Reads until the buffer is full or the file ends; the count read, or -1 on a read error.
ssize_t readFull(int fd, uint8_t* buffer, std::size_t length) {
    std::size_t have = 0;
    while (have < length) {
        const ssize_t n = ::read(fd, buffer + have, length - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A single read() may return less than asked, so only 0 counts as the end; a result
        // shorter than length therefore tells the caller that the file ended.
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(have);
}

// Writes the framed transferChunk message into frame, its JSON keys sorted and the Base64 text encoded in
// place. The buffer keeps its capacity: one buffer serves every chunk of a transfer.
void writeChunkFrame(std::vector<uint8_t>& frame, int64_t id, int64_t seq, std::span<const uint8_t> bytes) {
    static constexpr std::string_view open = "{\"b64\":\"";
    static constexpr std::string_view close = ",\"type\":\"transferChunk\"}";
    // Room for the worst case: 14 fixed characters, two numbers of up to 20 and the closing zero
    // make 55.
    char numbers[64];
    const int middleLength = std::snprintf(numbers, sizeof numbers, "\",\"id\":%lld,\"seq\":%lld",
                                           static_cast<long long>(id), static_cast<long long>(seq));
    const std::string_view middle(numbers, static_cast<std::size_t>(middleLength));
    const std::size_t textLength = base64::encodedLength(bytes.size());
    // For id 7, seq 0 and the bytes "abc" the body is
    // {"b64":"YWJj","id":7,"seq":0,"type":"transferChunk"}. Base64 text has no character that JSON
    // has to escape, so it goes in as it is.
    const std::size_t bodyLength = open.size() + textLength + middle.size() + close.size();
    // Sized exactly, since the whole vector is sent: a short last chunk must not carry the tail of
    // a longer one before it.
    frame.resize(FrameCodec::headerLength + bodyLength);
    const auto header = FrameCodec::encodeHeader(FrameKind::control, 0, 0, bodyLength);
    auto* out = reinterpret_cast<char*>(frame.data());
    std::memcpy(out, header.data(), header.size());
    out += header.size();
    std::memcpy(out, open.data(), open.size());
    out += open.size();
    base64::encodeInto(bytes, out);
    out += textLength;
    std::memcpy(out, middle.data(), middle.size());
    out += middle.size();
    std::memcpy(out, close.data(), close.size());
}

}  // namespace

std::optional<std::string> FileSender::mimeType(const std::filesystem::path& path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 48> table{{
        {"7z", "application/x-7z-compressed"}, {"aac", "audio/aac"},
        {"avi", "video/x-msvideo"},            {"bmp", "image/bmp"},
        {"csv", "text/csv"},                   {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"epub", "application/epub+zip"},      {"flac", "audio/flac"},
        {"gif", "image/gif"},                  {"gz", "application/gzip"},
        {"heic", "image/heic"},                {"htm", "text/html"},
        {"html", "text/html"},                 {"ics", "text/calendar"},
        {"jpeg", "image/jpeg"},                {"jpg", "image/jpeg"},
        {"js", "text/javascript"},             {"json", "application/json"},
        {"m4a", "audio/mp4"},                  {"md", "text/markdown"},
        {"mkv", "video/x-matroska"},           {"mov", "video/quicktime"},
        {"mp3", "audio/mpeg"},                 {"mp4", "video/mp4"},
        {"odp", "application/vnd.oasis.opendocument.presentation"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"ogg", "audio/ogg"},                  {"opus", "audio/opus"},
        {"pdf", "application/pdf"},            {"png", "image/png"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"rtf", "application/rtf"},            {"svg", "image/svg+xml"},
        {"tar", "application/x-tar"},          {"tif", "image/tiff"},
        {"tiff", "image/tiff"},                {"txt", "text/plain"},
        {"wav", "audio/wav"},                  {"webm", "video/webm"},
        {"webp", "image/webp"},                {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"xml", "application/xml"},            {"zip", "application/zip"},
        {"apk", "application/vnd.android.package-archive"},
    }};
    std::string extension = path.extension().string();
    // A name such as "a." has the extension ".", which names no type; ".bashrc" has none.
    // "Photo.JPG" is looked up as "jpg", "a.tar.gz" as "gz".
    if (extension.size() < 2) return std::nullopt;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [key, type] : table)
        if (key == extension) return std::string(type);
    return std::nullopt;
}

std::shared_ptr<FileSender> FileSender::create(Options options) {
    return std::shared_ptr<FileSender>(new FileSender(options));
}

FileSender::FileSender(Options options)
    : options_(options), queue_(std::make_unique<SerialQueue>("com.kestrune.files.tx")) {}

FileSender::~FileSender() { SerialQueue::release(queue_); }

void FileSender::setLog(LogHook log) {
    std::lock_guard lock(mutex_);
    log_ = std::move(log);
}

void FileSender::write(const std::string& line) {
    // Copied under the lock and called outside it, so that a hook which calls setLog() or cancel()
    // does not lock the mutex twice.
    LogHook log;
    {
        std::lock_guard lock(mutex_);
        log = log_;
    }
    if (log) log(line);
}

void FileSender::send(const std::filesystem::path& path, int64_t id, std::shared_ptr<SecureChannel> channel) {
    uint64_t epoch;
    {
        std::lock_guard lock(mutex_);
        // The epoch of the call, not of the run: with 4 noted here and a stop() raising it to 5,
        // the task finds 4 != 5 and ends without a message to the phone.
        epoch = epoch_;
    }
    queue_->post([weak = weak_from_this(), path, id, channel = std::move(channel), epoch] {
        auto self = weak.lock();
        if (!self || !channel) return;
        {
            std::lock_guard lock(self->mutex_);
            if (epoch != self->epoch_) return;  // asked for before a stop
            self->active_.insert(id);
        }
        // Runs without the mutex, as sendBody() takes it itself and a stop() or cancel() has to
        // get through during the transfer.
        self->sendBody(path, id, epoch, *channel);
        std::lock_guard lock(self->mutex_);
        self->active_.erase(id);
    });
}

void FileSender::cancel(int64_t id) {
    // Marks the id only: a transfer that waits for room sees it when the wait ends, and one still
    // queued answers with a cancel instead of a begin.
    std::lock_guard lock(mutex_);
    cancelled_.insert(id);
}

void FileSender::stop() {
    {
        std::lock_guard lock(mutex_);
        // Raised under the lock that send()'s task checks it under, so a task either ends by
        // itself or is in active_ and gets cancelled here.
        ++epoch_;
        cancelled_.insert(active_.begin(), active_.end());
        active_.clear();
        if (running_) running_->abandon();
    }
    // The transfer under way ends at its next step and sends queued before the stop end at once: once stop
    // returns, the sender holds no channel.
    if (!queue_->isCurrent()) queue_->sync([] {});
}

bool FileSender::isCancelled(int64_t id) {
    std::lock_guard lock(mutex_);
    return cancelled_.contains(id);
}

void FileSender::sendBody(const std::filesystem::path& path, int64_t id, uint64_t epoch, SecureChannel& channel) {
    const std::string tag = "send " + std::to_string(id);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        channel.send(msg::TransferCancel{id, "statFailed"});
        return;
    }
    // Only a regular file has a size to announce.
    const int64_t size = S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : 0;
    if (size <= 0) {
        channel.send(msg::TransferCancel{id, "empty"});
        return;
    }
    if (size > maxFileBytes) {
        channel.send(msg::TransferCancel{id, "tooLarge"});
        return;
    }
    if (isCancelled(id)) {
        channel.send(msg::TransferCancel{id, "cancelled"});
        return;
    }
    const std::string name = path.filename().string();
    channel.send(msg::TransferBegin{id, name, size, mimeType(path), "downloads"});
    write(tag + " begin: " + logSafe(name, 256) + " " + std::to_string(size) + "B");

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        channel.send(msg::TransferCancel{id, "openFailed"});
        return;
    }
    ChunkWindow window(chunksOnTheirWay);
    {
        std::lock_guard lock(mutex_);
        running_ = &window;
        // A stop() that came after the task's check found running_ still null and had nothing to
        // abandon; the changed epoch tells of it here.
        if (epoch != epoch_) window.abandon();
    }
    const Streamed streamed = streamChunks(fd, id, size, window, channel);
    {
        // Cleared under the mutex before the window's lifetime ends, so that stop() cannot abandon
        // a window that is gone.
        std::lock_guard lock(mutex_);
        running_ = nullptr;
    }
    // Chunks still on their way keep their buffers alive themselves.
    switch (streamed.outcome) {
    case Outcome::cancelled:
        write(tag + " cancelled after " + std::to_string(streamed.bytes) + "B");
        channel.send(msg::TransferCancel{id, "cancelled"});
        ::close(fd);
        return;
    case Outcome::stalled: {
        // The product counts a short last chunk as a full one, so it is held to the bytes handed
        // over.
        const auto taken = std::min<int64_t>(static_cast<int64_t>(window.taken() * chunkRawBytes), streamed.bytes);
        write(tag + " stalled after " + std::to_string(taken) + "B: the connection took no chunk for " +
              std::to_string(static_cast<int>(options_.chunkTimeoutSeconds)) + "s");
        ::close(fd);
        return;
    }
    case Outcome::ended:
    case Outcome::readFailed:
        break;
    }
    // A file that shrank, failed to read or grew past what was announced is not the file announced.
    struct stat now {};
    // The count alone cannot show growth, as reading stops at the announced size: a file of 1000
    // bytes that now has 1200 still gives 1000. The descriptor is asked and not the path, so the
    // answer is about the file that was read.
    const bool grew = ::fstat(fd, &now) == 0 && static_cast<int64_t>(now.st_size) > size;
    ::close(fd);
    if (streamed.bytes != size || streamed.outcome == Outcome::readFailed || grew) {
        write(tag + " short read: " + std::to_string(streamed.bytes) + " of " + std::to_string(size));
        channel.send(msg::TransferCancel{id, "shortRead"});
        return;
    }
    write(tag + ": " + std::to_string(window.handed()) + " chunks streamed (" + std::to_string(size) +
          "B), waiting for phone's transferDone");
}

FileSender::Streamed FileSender::streamChunks(int fd, int64_t id, int64_t size, ChunkWindow& window,
                                              SecureChannel& channel) {
    const std::string tag = "send " + std::to_string(id);
    const std::chrono::duration<double> timeout(options_.chunkTimeoutSeconds);
    std::vector<uint8_t> raw(chunkRawBytes);
    Streamed streamed{Outcome::ended, 0};
    for (int64_t seq = 0;; ++seq) {
        // The connection writes the chunks before this one while this one is read and encoded.
        const auto room = window.waitForRoom(timeout);
        if (room == ChunkWindow::Wait::stalled) return {Outcome::stalled, streamed.bytes};
        if (room == ChunkWindow::Wait::abandoned || isCancelled(id)) return {Outcome::cancelled, streamed.bytes};
        // Never past the announced size, whatever the file does meanwhile.
        const auto wanted = static_cast<std::size_t>(std::min<int64_t>(chunkRawBytes, size - streamed.bytes));
        // All bytes are out. A size of two and a half chunks gives seq 0 and 1 full, seq 2 with
        // half, and leaves the loop here in the fourth round.
        if (wanted == 0) break;
        const ssize_t got = readFull(fd, raw.data(), wanted);
        // An end of file here means the file shrank: the outcome stays ended and sendBody() sees
        // too few bytes.
        if (got <= 0) {
            if (got < 0) streamed.outcome = Outcome::readFailed;
            break;
        }
        auto& frame = window.buffer();
        writeChunkFrame(frame, id, seq, std::span<const uint8_t>(raw.data(), static_cast<std::size_t>(got)));
        // Taken in a statement of its own before handOver(), which moves the window on: afterwards
        // bufferOwner() would name the next buffer, and within one call the order of arguments is
        // not fixed.
        auto owner = window.bufferOwner();
        channel.sendRaw(OutgoingMessage::headAndBody({}, std::move(owner), std::span<const uint8_t>(frame)),
                        window.handOver());
        streamed.bytes += got;
        // True in the round that reaches or passes a multiple of 4 MiB, when the remainder is
        // still smaller than one chunk.
        if (streamed.bytes % 4194304 < static_cast<int64_t>(chunkRawBytes))
            write(tag + ": " + std::to_string(streamed.bytes) + "/" + std::to_string(size) + "B");
        if (static_cast<std::size_t>(got) < wanted) break;
    }
    // Every chunk taken before the transfer is done, so that a connection that died still ends it.
    const auto all = window.waitForAll(timeout);
    if (all == ChunkWindow::Wait::stalled) return {Outcome::stalled, streamed.bytes};
    if (all == ChunkWindow::Wait::abandoned) return {Outcome::cancelled, streamed.bytes};
    return streamed;
}

}  // namespace kestrune
