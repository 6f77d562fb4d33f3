#pragma once

#include <string>

namespace kestrune {

// The name this computer shows on the network: its host name, or "Linux" when it has none.
std::string hostDisplayName();

// The operating-system version text for display, e.g. "Debian GNU/Linux 12 (bookworm)": PRETTY_NAME of
// os-release (/etc/os-release, else /usr/lib/os-release), else the kernel's name and release.
std::string operatingSystemVersion();

// The same, from the text of an os-release file; empty when it names nothing.
std::string prettyNameFromOsRelease(const std::string& osReleaseText);

}  // namespace kestrune
