/*
 * Stamps messages on the calling thread and appends them to a file from a serial queue, trying a
 * second path when the first fails. If both fail with FileError, the line is dropped without
 * notice.
 */
#include "platform/Storage/TraceLog.h"

#include "platform/Storage/PrivateFiles.h"
#include "platform/Storage/XdgDirs.h"

#include <ctime>
#include <span>

namespace kestrune {

TraceLog::Options TraceLog::defaultOptions() {
    Options options;
    options.path = xdg::tempDir() / fileName;
    if (auto runtime = xdg::runtimeDir(); !runtime.empty()) options.fallback = runtime / fileName;
    return options;
}

TraceLog::TraceLog(Options options)
    : options_(std::move(options)), queue_(std::make_unique<SerialQueue>("com.kestrune.trace")) {}

TraceLog::~TraceLog() {
    // Queued tasks use this object, so they are waited for before the queue is released and the
    // members are destroyed.
    flush();
    SerialQueue::release(queue_);
}

std::string TraceLog::line(std::chrono::system_clock::time_point time, std::string_view message) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    const size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string text(stamp, length);
    text += ' ';
    text += message;
    text += '\n';
    return text;
}

void TraceLog::mark(std::string_view message) {
    // The stamp is taken before queueing, so it shows when the event happened, not when the line
    // was written.
    std::string text = line(std::chrono::system_clock::now(), message);
    queue_->post([this, text = std::move(text)] { append(text); });
}

void TraceLog::flush() {
    // On the log's own queue, a sync would wait for the very task that is calling it, so flush
    // returns at once there.
    if (!queue_->isCurrent()) queue_->sync([] {});
}

void TraceLog::append(const std::string& text) {
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    try {
        appendToOwnedFile(options_.path, bytes);
        return;
    } catch (const FileError&) {
    }
    if (options_.fallback.empty()) return;
    try {
        appendToOwnedFile(options_.fallback, bytes);
    } catch (const FileError&) {
    }
}

}  // namespace kestrune
