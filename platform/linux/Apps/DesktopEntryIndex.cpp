/*
 * Maps desktop file ids to application names by scanning folders of .desktop files, then answers
 * lookups from memory. Both lookups first call refreshIfChanged, which compares the folders'
 * modification times with the remembered ones and rebuilds the map when they differ. A rebuild
 * walks the folders in order, hands the text of the accepted files to parse and keeps the first
 * entry found for an id. The map and the remembered times are changed without a lock.
 */
#include "platform/linux/Apps/DesktopEntryIndex.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kestrune {

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t maxEntryBytes = 256 * 1024;

std::string lower(std::string text) {
    // tolower needs a value in the range of unsigned char, and a plain char holding a UTF-8 byte
    // can be negative.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The user's own folder comes first because refreshIfChanged lets earlier folders win, so a user's
// entry replaces a system one with the same id. Empty parts of the list are skipped: "/a::/b"
// gives /a/applications and /b/applications.
std::vector<fs::path> defaultFolders() {
    std::vector<fs::path> folders;
    auto home = environment("XDG_DATA_HOME");
    if (home.empty() && !environment("HOME").empty()) home = environment("HOME") + "/.local/share";
    if (!home.empty()) folders.push_back(fs::path(home) / "applications");
    auto dirs = environment("XDG_DATA_DIRS");
    if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
    std::stringstream stream(dirs);
    for (std::string dir; std::getline(stream, dir, ':');) {
        if (!dir.empty()) folders.push_back(fs::path(dir) / "applications");
    }
    return folders;
}

// The user's message locale without its encoding: "de_AT@euro" from "de_AT.UTF-8@euro".
std::string messageLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = environment(name);
        if (value.empty()) continue;
        auto dot = value.find('.');
        if (dot != std::string::npos) {
            auto at = value.find('@', dot);
            value = value.substr(0, dot) + (at == std::string::npos ? "" : value.substr(at));
        }
        return value;
    }
    return {};
}

// Name keys to try, most specific first (the Desktop Entry rules for lang_COUNTRY@MODIFIER).
std::vector<std::string> nameKeys(const std::string& locale) {
    std::vector<std::string> keys;
    // For "de_AT@euro" the base is "de_AT" and the language "de", which gives Name[de_AT@euro],
    // Name[de_AT], Name[de@euro], Name[de] and then Name. Without a '@' or '_', substr gets npos
    // as its length and takes the whole string.
    if (!locale.empty() && locale != "C" && locale != "POSIX") {
        const auto at = locale.find('@');
        const std::string modifier = at == std::string::npos ? "" : locale.substr(at);
        const std::string base = locale.substr(0, at);
        const auto underscore = base.find('_');
        const std::string lang = base.substr(0, underscore);
        if (underscore != std::string::npos) {
            if (!modifier.empty()) keys.push_back("Name[" + base + modifier + "]");
            keys.push_back("Name[" + base + "]");
        }
        if (!modifier.empty()) keys.push_back("Name[" + lang + modifier + "]");
        keys.push_back("Name[" + lang + "]");
    }
    keys.push_back("Name");
    return keys;
}

}  // namespace

DesktopEntryIndex::DesktopEntryIndex() : DesktopEntryIndex(defaultFolders()) {}

DesktopEntryIndex::DesktopEntryIndex(std::vector<fs::path> folders) : folders_(std::move(folders)) {}

std::optional<DesktopEntryIndex::Entry> DesktopEntryIndex::parse(const std::string& text, const std::string& id,
                                                                 const std::string& locale) {
    std::map<std::string, std::string> values;
    bool inMain = false;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        auto value = line.substr(equals + 1);
        value.erase(0, value.find_first_not_of(' '));
        values.emplace(std::move(key), std::move(value));  // the first of a repeated key wins
    }
    // An entry without a Type is accepted; one that names another type, such as Link, is not.
    if (values.count("Type") && values["Type"] != "Application") return std::nullopt;
    Entry entry{id, {}, values.count("StartupWMClass") ? values["StartupWMClass"] : ""};
    // An empty translation counts as absent, so the search moves on to the next, less specific
    // key.
    for (const auto& key : nameKeys(locale)) {
        if (auto found = values.find(key); found != values.end() && !found->second.empty()) {
            entry.name = found->second;
            break;
        }
    }
    if (entry.name.empty()) return std::nullopt;
    return entry;
}

void DesktopEntryIndex::refreshIfChanged() {
    // The times are read before the scan, so a folder changed while the scan runs differs again at
    // the next call.
    std::vector<fs::file_time_type> stamps;
    stamps.reserve(folders_.size());
    for (const auto& folder : folders_) {
        std::error_code error;
        stamps.push_back(fs::last_write_time(folder, error));
        // A folder whose time cannot be read gets a fixed one, so a missing folder compares equal
        // from call to call and its later appearance counts as a change.
        if (error) stamps.back() = fs::file_time_type::min();
    }
    if (loaded_ && stamps == stamps_) return;
    stamps_ = std::move(stamps);
    loaded_ = true;
    entries_.clear();
    const auto locale = messageLocale();
    for (const auto& folder : folders_) {
        std::error_code error;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            // Entries directly in the folder have depth 0. Directories at depth 4 are not entered,
            // so a file can lie at most four subfolders down.
            if (it.depth() > 3) it.disable_recursion_pending();
            const auto& path = it->path();
            // An error left by these checks skips one file without ending the walk, as the
            // increment before the next loop test overwrites it.
            if (path.extension() != ".desktop" || !it->is_regular_file(error)) continue;
            if (it->file_size(error) > maxEntryBytes || error) continue;
            // The desktop file id: the path under the folder, "/" turned into "-", without ".desktop".
            auto relative = fs::relative(path, folder, error).replace_extension().string();
            if (error) continue;
            std::replace(relative.begin(), relative.end(), '/', '-');
            if (entries_.count(relative)) continue;  // an earlier folder wins
            std::ifstream file(path, std::ios::binary);
            std::stringstream content;
            content << file.rdbuf();
            if (auto entry = parse(content.str(), relative, locale)) entries_.emplace(relative, std::move(*entry));
        }
    }
}

std::optional<DesktopEntryIndex::Entry> DesktopEntryIndex::byId(const std::string& id) {
    refreshIfChanged();
    std::string key = id;
    // ".desktop" is 8 characters, so "firefox.desktop" is cut from 15 to 7; an id that is nothing
    // but the suffix stays whole.
    if (key.size() > 8 && key.ends_with(".desktop")) key.resize(key.size() - 8);
    if (auto found = entries_.find(key); found != entries_.end()) return found->second;
    return std::nullopt;
}

std::optional<DesktopEntryIndex::Entry> DesktopEntryIndex::forWindowClass(const std::string& className,
                                                                          const std::string& instance) {
    refreshIfChanged();
    if (className.empty() && instance.empty()) return std::nullopt;
    // The exact StartupWMClass match is tried over the whole map first, so it beats an id match
    // that sorts earlier. Among several matches the smallest id wins, as the map is ordered.
    for (const auto& [id, entry] : entries_) {
        if (!entry.startupWmClass.empty() && entry.startupWmClass == className) return entry;
    }
    const auto lowerClass = lower(className);
    const auto lowerInstance = lower(instance);
    for (const auto& [id, entry] : entries_) {
        const auto lowerId = lower(id);
        if ((!lowerClass.empty() && lowerId == lowerClass) || (!lowerInstance.empty() && lowerId == lowerInstance))
            return entry;
    }
    return std::nullopt;
}

}  // namespace kestrune
