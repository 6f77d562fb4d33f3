#pragma once

#include "platform/Runtime/SerialQueue.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kestrune {

// The application's one log: a plain text file with one stamped line per event. Any thread may write;
// the lines are appended in the order they were written, one whole line at a time, on a queue of the
// log's own, so the caller never waits for the disk. Writing never fails towards the caller.
//
// The file is created for the current user only and never through a symbolic link. When the file at
// the usual place cannot be used (it belongs to another user, it is a link, or it is not a plain
// file), the line goes to the file of the same name in the fallback folder (the user's runtime
// folder), under the same rules.
class TraceLog {
public:
    static constexpr std::string_view fileName = "kestrune_trace.txt";

    struct Options {
        std::filesystem::path path;      // the usual place
        std::filesystem::path fallback;  // empty: none
    };

    // The usual place: the user's temporary folder; the fallback: the user's runtime folder.
    static Options defaultOptions();

    explicit TraceLog(Options options);
    ~TraceLog();  // writes what was handed over before it returns

    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // Stamps the message with the current time and appends it.
    void mark(std::string_view message);
    // Waits until every line handed over so far is written (tests, shutdown).
    void flush();

    // "2026-03-05T14:07:09Z didFinishLaunching\n": UTC, whole seconds, the message unchanged.
    static std::string line(std::chrono::system_clock::time_point time, std::string_view message);

private:
    void append(const std::string& line);

    const Options options_;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace kestrune
