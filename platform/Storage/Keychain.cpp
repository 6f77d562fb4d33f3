/*
 * Turns a keychain result into short text for messages.
 */
#include "platform/Storage/Keychain.h"

namespace kestrune {

std::string KeychainStatus::text() const {
    const char* name = "ok";
    switch (code) {
        case Code::ok: name = "ok"; break;
        case Code::notFound: name = "notFound"; break;
        case Code::unavailable: name = "unavailable"; break;
        case Code::refused: name = "refused"; break;
        case Code::failed: name = "failed"; break;
    }
    // Only the detail decides on the brackets, so an ok status that carries a detail shows it too.
    if (detail.empty()) return name;
    return std::string(name) + " (" + detail + ")";
}

}  // namespace kestrune
