#pragma once

#include <filesystem>

namespace kestrune::xdg {

// The user's home folder: $HOME when it is an absolute path, else the password database's entry.
std::filesystem::path home();

// $XDG_CONFIG_HOME when it is an absolute path, else home()/.config.
std::filesystem::path configHome();

// $XDG_DATA_HOME when it is an absolute path, else home()/.local/share.
std::filesystem::path dataHome();

// $XDG_RUNTIME_DIR when it is an absolute path, else empty: the user's private folder for sockets and
// files that live as long as the login.
std::filesystem::path runtimeDir();

// Where the user's temporary files go: $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path tempDir();

}  // namespace kestrune::xdg
