#pragma once

#include "platform/Runtime/LogHook.h"
#include "platform/Storage/Keychain.h"

#include <memory>

namespace kestrune {

// The keychain of this desktop: the Secret Service when one answers on the session bus within the
// time limit and its default collection is unlocked, otherwise the private-file keychain under
// XDG_DATA_HOME. Writes one log line saying which.
std::shared_ptr<Keychain> chooseKeychain(const LogHook& log, double timeoutSeconds = 2.0);

}  // namespace kestrune
