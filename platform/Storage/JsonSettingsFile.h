#pragma once

#include "platform/Runtime/LogHook.h"
#include "platform/Storage/SettingsStore.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

namespace kestrune {

// The user's settings as one JSON object in a file. The file is read once, at construction; every
// change rewrites it atomically (temporary file, fsync, rename). A file that cannot be read or parsed
// gives empty settings and one log line, and is replaced by the next change.
// Every instance rewrites the whole file from its own map, so a process keeps one instance per file:
// take it from shared().
class JsonSettingsFile final : public SettingsStore {
public:
    // <XDG_CONFIG_HOME, default ~/.config>/kestrune/settings.json
    static std::filesystem::path defaultPath();

    // The process's one instance for path, made (with this log hook) on first use and kept while
    // anyone holds it.
    static std::shared_ptr<JsonSettingsFile> shared(const std::filesystem::path& path, LogHook log = {});

    explicit JsonSettingsFile(std::filesystem::path path, LogHook log = {});

    std::optional<nlohmann::json> value(const std::string& key) const override;
    bool setValue(const std::string& key, nlohmann::json value) override;
    bool removeValue(const std::string& key) override;

    const std::filesystem::path& path() const { return path_; }

private:
    void load();
    bool persist(std::string text, uint64_t revision);

    std::filesystem::path path_;
    LogHook log_;

    mutable std::mutex mutex_;  // guards values_ and revision_
    nlohmann::json values_ = nlohmann::json::object();
    uint64_t revision_ = 0;

    std::mutex writeMutex_;  // orders the file writes; guards the two fields below
    uint64_t writtenRevision_ = 0;
    bool lastWriteOk_ = true;
};

}  // namespace kestrune
