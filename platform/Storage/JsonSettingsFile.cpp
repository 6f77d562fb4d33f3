/*
 * Holds settings in memory as one JSON object and saves changes as whole-file snapshots. A change
 * edits the map and takes a numbered snapshot under one mutex, then hands it to persist, which
 * works under a second mutex, so readers do not wait for the disk. Failures while loading end in
 * an empty map and a log line; failures while writing end in a log line and a false result.
 */
#include "platform/Storage/JsonSettingsFile.h"

#include "platform/Storage/PrivateFiles.h"
#include "platform/Storage/XdgDirs.h"

#include <map>

namespace kestrune {

namespace {
constexpr size_t maxFileBytes = 16 * 1024 * 1024;
}

std::filesystem::path JsonSettingsFile::defaultPath() { return xdg::configHome() / "kestrune" / "settings.json"; }

std::shared_ptr<JsonSettingsFile> JsonSettingsFile::shared(const std::filesystem::path& path, LogHook log) {
    static std::mutex registryMutex;
    static std::map<std::filesystem::path, std::weak_ptr<JsonSettingsFile>> registry;
    // Normalising works on the text alone: "/a/./s.json" and "/a/b/../s.json" both become
    // "/a/s.json", but symbolic links are not resolved.
    std::filesystem::path key = path.lexically_normal();
    std::lock_guard lock(registryMutex);
    // The registry holds weak pointers, so it does not keep an instance alive; an expired entry
    // fails to lock and is replaced below.
    if (auto existing = registry[key].lock()) return existing;
    auto made = std::make_shared<JsonSettingsFile>(key, std::move(log));
    registry[key] = made;
    return made;
}

JsonSettingsFile::JsonSettingsFile(std::filesystem::path path, LogHook log)
    : path_(std::move(path)), log_(std::move(log)) {
    load();
}

void JsonSettingsFile::load() {
    std::string reason;
    try {
        DirectoryHandle folder = openPrivateDirectory(path_.parent_path());
        auto bytes = readOwnedFile(folder, path_.filename().string(), maxFileBytes);
        // values_ keeps its initial empty object here, and nothing is logged.
        if (!bytes) return;  // no settings yet
        auto parsed = nlohmann::json::parse(bytes->begin(), bytes->end());
        if (!parsed.is_object()) {
            reason = "not a JSON object";
        } else {
            values_ = std::move(parsed);
            return;
        }
    } catch (const std::exception& error) {
        reason = error.what();
    }
    values_ = nlohmann::json::object();
    emitLog(log_, "settings: unreadable file " + path_.string() + " (" + reason + "); starting empty");
}

std::optional<nlohmann::json> JsonSettingsFile::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return *found;
}

bool JsonSettingsFile::setValue(const std::string& key, nlohmann::json value) {
    if (value.is_null()) return removeValue(key);
    std::string text;
    uint64_t revision = 0;
    {
        std::lock_guard lock(mutex_);
        values_[key] = std::move(value);
        revision = ++revision_;
        // Dumped under the same lock that assigns the revision, so a higher number means a later
        // state of the map. The replace handler substitutes invalid UTF-8 in the text, where the
        // default would throw.
        text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return persist(std::move(text), revision);
}

bool JsonSettingsFile::removeValue(const std::string& key) {
    std::string text;
    uint64_t revision = 0;
    {
        std::lock_guard lock(mutex_);
        // An absent key changes nothing, so it takes no revision and causes no write.
        if (values_.erase(key) == 0) return true;
        revision = ++revision_;
        text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return persist(std::move(text), revision);
}

bool JsonSettingsFile::persist(std::string text, uint64_t revision) {
    // Threads may arrive here out of order. If revision 5 is written first, revision 4 finds 4 <=
    // 5 and returns the result of that later write.
    std::lock_guard lock(writeMutex_);
    // A newer snapshot, which includes this change, has been written already.
    if (revision <= writtenRevision_) return lastWriteOk_;
    text.push_back('\n');
    try {
        DirectoryHandle folder = openPrivateDirectory(path_.parent_path());
        writeFileAtomically(folder, path_.filename().string(),
                            {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, 0600);
        lastWriteOk_ = true;
    } catch (const std::exception& error) {
        emitLog(log_, std::string("settings: save failed (") + error.what() + ")");
        lastWriteOk_ = false;
    }
    // Recorded after a failure too, so an older snapshot still waiting is not written; the next
    // change carries the whole map again.
    writtenRevision_ = revision;
    return lastWriteOk_;
}

}  // namespace kestrune
