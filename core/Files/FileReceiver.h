#pragma once

#include "core/Protocol/Message.h"
#include "core/Session/FileReceiving.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Runtime/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// Saves the files one phone sends into the "Varno" folder of the user's downloads folder. A transfer is
// a begin, then chunks with consecutive sequence numbers, and ends when the announced size has
// arrived; the receiver answers with progress every 2 MiB, done with the saved path, or a cancel with
// a reason. Files are created inside the folder's directory descriptor, exclusively and without
// following a symbolic link; a partial file is deleted on every failure. All state lives on the
// "com.kestrune.files.rx" queue; replies and log lines are sent from it.
class FileReceiver final : public FileReceiving, public std::enable_shared_from_this<FileReceiver> {
public:
    static constexpr int64_t maxFileBytes = 2147483648;
    static constexpr int64_t progressStep = 2097152;
    // Base64 text handed over and not yet written beyond which holdWhileBacklogged holds the phone back.
    static constexpr std::size_t maxBacklogBytes = 2097152;

    struct Options {
        // The folder the files go to (created with its parents when missing).
        std::filesystem::path downloadsRoot;
        // A transfer without an accepted chunk for this long fails with "timeout".
        double inactivitySeconds = 60.0;
        // How the receiver sends to the phone and where its log lines go. Fixed once created.
        std::function<void(const Message&)> reply;
        LogHook log;
    };

    static std::shared_ptr<FileReceiver> create(Options options);
    ~FileReceiver() override;

    // FileReceiving
    void begin(int64_t id, const std::string& name, int64_t size, const std::optional<std::string>& mime,
               const std::optional<std::string>& destination) override;
    void chunk(int64_t id, int64_t seq, ChunkText b64) override;
    void remoteCancel(int64_t id, const std::optional<std::string>& reason) override;
    bool holdWhileBacklogged(std::function<void()> drained) override;
    bool has(int64_t id) override;
    void stop() override;

    // The "Varno" folder of the user's downloads folder (the XDG download folder, else ~/Downloads,
    // else the home folder).
    static std::filesystem::path defaultDownloadsRoot();

private:
    struct Incoming {
        int folder = -1;   // the folder, as opened at the begin
        std::string name;  // in the folder, as created
        int fd = -1;
        int64_t expected = 0;
        int64_t received = 0;
        int64_t lastSeq = -1;
        int64_t lastProgressSent = 0;
        std::shared_ptr<Cancellable> watchdog;
    };

    explicit FileReceiver(Options options);

    void beginNow(int64_t id, const std::string& name, int64_t size, const std::optional<std::string>& mime);
    void chunkNow(int64_t id, int64_t seq, std::string_view b64);
    void armWatchdog(int64_t id);
    void fail(int64_t id, const std::string& reason);
    void complete(int64_t id);
    void drop(int64_t id);
    // Takes the transfer out of the table, its watchdog cancelled and its file closed; its folder stays open.
    std::optional<Incoming> take(int64_t id);
    void chunkDone(std::size_t textBytes);
    void send(const Message& message) const;
    void write(const std::string& line) const;

    const Options options_;
    std::unique_ptr<SerialQueue> queue_;
    std::map<int64_t, Incoming> incoming_;
    // The decoded bytes of the chunk being written, one buffer reused for every chunk.
    std::vector<uint8_t> chunkBytes_;
    // Shared with the callers' thread.
    std::mutex backlogMutex_;
    std::size_t backlogBytes_ = 0;     // Base64 text posted and not yet handled
    std::function<void()> drained_;  // called once the backlog is back within its bound
};

}  // namespace kestrune
