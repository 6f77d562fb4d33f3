#pragma once

#include <QApplication>
#include <QByteArray>

namespace kestrune::testing {

// The one QApplication of a Qt test program, made on first use. Without a screen it uses the offscreen
// platform; tests that need the X server pass false and get the test services' display.
inline QApplication& qtTestApplication(bool offscreen = true) {
    static QApplication* app = [offscreen] {
        if (offscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "varno-tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace kestrune::testing
