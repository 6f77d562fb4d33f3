#include "app/tray/selftest/CaptureSelfTest.h"

#include "app/tray/selftest/CaptureSelfTestRun.h"

namespace kestrune::tray {

void runCaptureSelfTest(std::function<void(std::string_view)> trace) {
    // The run deletes itself once it has written its last line.
    auto* run = new CaptureSelfTestRun(std::move(trace));
    run->start();
}

}  // namespace kestrune::tray
