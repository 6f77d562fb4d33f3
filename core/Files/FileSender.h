#pragma once

#include "core/Files/ChunkWindow.h"
#include "core/Files/FileSending.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Runtime/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace kestrune {

// Streams desktop files to the phone: a transferBegin (name, size, MIME type, destination "downloads"),
// then the bytes as transferChunk messages of 256 KiB, or a transferCancel with a reason. The next chunk is
// read and encoded while the connection still writes the ones before it (chunksOnTheirWay at most). Never
// more bytes than the begin announced: a file that grows while it is sent is cut at that size and ends with
// "shortRead". Whole transfers run one after another on the
// "com.kestrune.files.tx" queue. cancel() ends a transfer at its next step; stop() ends every transfer,
// running or asked for, and returns once the queue holds no channel any more.
class FileSender final : public FileSending, public std::enable_shared_from_this<FileSender> {
public:
    static constexpr std::size_t chunkRawBytes = 262144;
    static constexpr int64_t maxFileBytes = 2147483648;
    // Chunks handed to the connection and not taken by it yet, at most: enough that the connection always
    // has the next one at hand, few enough that media queued behind them waits at most about a megabyte.
    static constexpr std::size_t chunksOnTheirWay = 3;

    struct Options {
        // How long one chunk may wait for the connection to take it before the transfer ends: a
        // connection that stopped moving never holds the queue for good.
        double chunkTimeoutSeconds = 30.0;
    };

    static std::shared_ptr<FileSender> create(Options options);
    static std::shared_ptr<FileSender> create() { return create(Options{}); }
    ~FileSender() override;

    // FileSending
    void send(const std::filesystem::path& path, int64_t id, std::shared_ptr<SecureChannel> channel) override;
    void stop() override;
    // TransferCancelling: the id is cancelled for good; a running transfer stops at its next chunk.
    void cancel(int64_t id) override;

    // Where the log lines go; settable at any time.
    void setLog(LogHook log);

    // The MIME type for a file name's extension, or nothing when it is unknown.
    static std::optional<std::string> mimeType(const std::filesystem::path& path);

private:
    explicit FileSender(Options options);

    enum class Outcome { ended, readFailed, cancelled, stalled };
    struct Streamed {
        Outcome outcome;
        int64_t bytes;  // handed to the connection
    };

    // epoch: the stop count when the transfer was asked for; a stop since then ends it.
    void sendBody(const std::filesystem::path& path, int64_t id, uint64_t epoch, SecureChannel& channel);
    // The file's chunks after the begin, up to the announced size.
    Streamed streamChunks(int fd, int64_t id, int64_t size, ChunkWindow& window, SecureChannel& channel);
    bool isCancelled(int64_t id);
    void write(const std::string& line);

    const Options options_;
    std::unique_ptr<SerialQueue> queue_;
    std::mutex mutex_;
    std::set<int64_t> cancelled_;
    std::set<int64_t> active_;
    uint64_t epoch_ = 0;                  // moves on at each stop: sends asked for before it do nothing
    ChunkWindow* running_ = nullptr;      // the running transfer's chunks, for a stop to end its waits
    LogHook log_;
};

}  // namespace kestrune
