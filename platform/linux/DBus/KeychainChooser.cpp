/*
 * Asks the Secret Service whether it is usable and otherwise falls back to the file keychain,
 * logging the reason that check filled in; the choice is made anew at each call.
 */
#include "platform/linux/DBus/KeychainChooser.h"

#include "platform/linux/DBus/SecretServiceKeychain.h"
#include "platform/Storage/FileKeychain.h"

namespace kestrune {

std::shared_ptr<Keychain> chooseKeychain(const LogHook& log, double timeoutSeconds) {
    std::string reason;
    if (SecretServiceKeychain::usable(timeoutSeconds, &reason)) {
        emitLog(log, "keychain: using the Secret Service");
        return std::make_shared<SecretServiceKeychain>();
    }
    auto files = std::make_shared<FileKeychain>(FileKeychain::defaultFolder());
    emitLog(log, "keychain: " + reason + "; using the " + files->description());
    return files;
}

}  // namespace kestrune
