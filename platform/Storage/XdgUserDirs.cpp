/*
 * Finds one named user folder in the text of user-dirs.dirs. userDir reads the file and passes its
 * text and the home folder to userDirFrom, which parses line by line. Later usable lines override
 * earlier ones, and malformed lines are skipped.
 */
#include "platform/Storage/XdgUserDirs.h"

#include "platform/Storage/XdgDirs.h"

#include <fstream>
#include <sstream>

namespace kestrune::xdg {

std::optional<std::filesystem::path> userDirFrom(std::string_view fileText, std::string_view name,
                                                 const std::filesystem::path& home) {
    // The "=" is part of the key, so "XDG_DOWNLOAD_DIR=" matches only when nothing stands between
    // the name and the sign.
    const std::string key = "XDG_" + std::string(name) + "_DIR=";
    std::optional<std::filesystem::path> found;
    std::istringstream lines{std::string(fileText)};
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        if (line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        // The size test matters for a lone quote, which would otherwise count as both the opening
        // and the closing one.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        // The file quotes with backslashes; a value with one is rare enough to take literally without them.
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A backslash at the very end has nothing to quote and is kept.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped.push_back(value[i]);
        }
        std::filesystem::path path;
        // The test of the sixth character keeps "$HOMEWORK/a" from being taken for the home
        // folder.
        if (unescaped.rfind("$HOME", 0) == 0 && (unescaped.size() == 5 || unescaped[5] == '/')) {
            // "$HOME/Music" is cut at 6 to "Music". Keeping the slash would make the right side
            // absolute, and it would then replace home.
            path = home / unescaped.substr(unescaped.size() > 5 ? 6 : 5);
        } else if (!unescaped.empty() && unescaped.front() == '/') {
            path = unescaped;
        } else {
            continue;
        }
        path = path.lexically_normal();
        // "$HOME/" normalises with a trailing slash and does not equal the plain home path, so
        // both forms are compared. A match also clears a folder found earlier.
        if (path == home.lexically_normal() || path == (home / "").lexically_normal()) {
            found.reset();
            continue;
        }
        found = path;
    }
    return found;
}

std::optional<std::filesystem::path> userDir(std::string_view name) {
    std::ifstream file(configHome() / "user-dirs.dirs");
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return userDirFrom(text.str(), name, home());
}

}  // namespace kestrune::xdg
