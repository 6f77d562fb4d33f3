#include "core/Apps/AppsWire.h"

namespace kestrune::AppsWire {

bool isValidBundleId(std::string_view text) {
    // Every accepted character is ASCII, so bytes and characters count alike.
    if (text.empty() || text.size() > 255) return false;
    if (text.front() == '.' || text.find("..") != std::string_view::npos) return false;
    for (char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

}  // namespace kestrune::AppsWire
