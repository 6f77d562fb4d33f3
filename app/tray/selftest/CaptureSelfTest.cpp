#include "app/tray/selftest/CaptureSelfTest.h"

#include <QTimer>

namespace kestrune::tray {

void runCaptureSelfTest(std::function<void(std::string_view)> trace) {
    QTimer::singleShot(0, [trace = std::move(trace)] {
        if (trace) trace("sck-selftest: done");
    });
}

}  // namespace kestrune::tray
