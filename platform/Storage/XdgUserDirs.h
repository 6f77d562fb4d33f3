#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::xdg {

// The user folder `name` (e.g. "DOWNLOAD") from user-dirs.dirs in the configuration folder: the value of
// XDG_<name>_DIR, with a leading "$HOME" replaced by the home folder. Nothing when the file or the line
// is missing, or the value is neither absolute nor under $HOME, or names the home folder itself (which
// xdg-user-dirs writes for a folder it disabled).
std::optional<std::filesystem::path> userDir(std::string_view name);

// The same, read from the given text of a user-dirs.dirs file.
std::optional<std::filesystem::path> userDirFrom(std::string_view fileText, std::string_view name,
                                                 const std::filesystem::path& home);

}  // namespace kestrune::xdg
