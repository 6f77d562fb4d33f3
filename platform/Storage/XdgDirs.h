#pragma once

#include <filesystem>

namespace kestrune::xdg {

// The user's home folder: $HOME when it is an absolute path, else the password database's entry.
std::filesystem::path home();

// $XDG_CONFIG_HOME when it is an absolute path, else home()/.config.
std::filesystem::path configHome();

// $XDG_DATA_HOME when it is an absolute path, else home()/.local/share.
std::filesystem::path dataHome();

}  // namespace kestrune::xdg
