#pragma once

namespace kestrune::LoginItemPolicy {

// The login item is registered at launch exactly when it is not registered already and the user has not
// switched it off.
constexpr bool shouldRegisterAtLaunch(bool isEnabled, bool userOptedOut) { return !isEnabled && !userOptedOut; }

}  // namespace kestrune::LoginItemPolicy
