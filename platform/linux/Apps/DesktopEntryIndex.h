#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// The installed applications' desktop entries (the .desktop files under the XDG data folders), by desktop
// file id, for naming the apps whose windows are open. Read on first use and again when one of the
// folders changed. Not thread-safe: one user at a time.
class DesktopEntryIndex {
public:
    struct Entry {
        std::string id;               // the desktop file id, without ".desktop"
        std::string name;             // Name, localised for the user's language when the file has it
        std::string startupWmClass;   // StartupWMClass, or empty
    };

    // The folders of $XDG_DATA_HOME and $XDG_DATA_DIRS (with their defaults), "applications" in each.
    DesktopEntryIndex();
    explicit DesktopEntryIndex(std::vector<std::filesystem::path> folders);

    // The entry with this desktop file id (".desktop" may be given or not).
    std::optional<Entry> byId(const std::string& id);
    // The entry of a window of this WM_CLASS: one whose StartupWMClass is the class, else one whose id is
    // the class or the instance name, compared without case.
    std::optional<Entry> forWindowClass(const std::string& className, const std::string& instance);

    // One desktop file's entry as it would be indexed, with the language of the user's locale.
    static std::optional<Entry> parse(const std::string& text, const std::string& id, const std::string& locale);

private:
    void refreshIfChanged();

    std::vector<std::filesystem::path> folders_;
    std::vector<std::filesystem::file_time_type> stamps_;
    bool loaded_ = false;
    std::map<std::string, Entry> entries_;
};

}  // namespace kestrune
