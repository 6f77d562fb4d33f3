#pragma once

#include <string_view>

namespace kestrune::AppsWire {

// Whether text may stand for an app on the wire: 1 to 255 characters, each an ASCII letter, digit, ".",
// "_" or "-", not starting with "." and without "..".
bool isValidBundleId(std::string_view text);

}  // namespace kestrune::AppsWire
