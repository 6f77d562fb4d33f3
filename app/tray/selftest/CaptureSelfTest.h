#pragma once

#include <functional>
#include <string_view>

namespace kestrune::tray {

// Starts the capture self-test on the GUI thread and returns at once; its lines go through `trace`, the last being
// "sck-selftest: done".
void runCaptureSelfTest(std::function<void(std::string_view)> trace);

}  // namespace kestrune::tray
