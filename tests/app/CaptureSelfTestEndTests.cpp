#include "app/tray/selftest/CaptureSelfTest.h"
#include "tests/fixtures/env/ScopedVariable.h"
#include "tests/fixtures/env/TempHome.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Where no X display can be reached (as when screen access is not given), the preflight says so, the run ends
// before any capture or damage window, and "done" still closes it.
TEST(CaptureSelfTestEnd, WithoutADisplayItReportsNoAccessAndEndsEarlyWithDone) {
    testing::TempHome home;
    testing::ScopedVariable display("DISPLAY", ":65123");  // no server listens there
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "capture-selftest";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    std::mutex mutex;
    std::vector<std::string> lines;
    tray::runCaptureSelfTest([&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
        if (line == "sck-selftest: done") QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(std::chrono::milliseconds(60s), &app, &QCoreApplication::quit);  // a bound, not a pace
    app.exec();

    std::lock_guard lock(mutex);
    EXPECT_EQ(lines, (std::vector<std::string>{"sck-selftest: preflight=false postEvent=false",
                                               "sck-selftest: shareable content FAILED", "sck-selftest: done"}));
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "no damage window for a run that ends early";
}

// The application quitting in the middle cuts the run short: its thread is joined and "done" is written
// before the application is gone.
TEST(CaptureSelfTestEnd, QuittingEndsARunningSelfTestWithDone) {
    testing::TempHome home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "capture-selftest";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    std::mutex mutex;
    std::vector<std::string> lines;
    tray::runCaptureSelfTest([&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
        // Quit as soon as the steps are under way (the line after the preflight).
        if (lines.size() == 2) QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(std::chrono::milliseconds(60s), &app, &QCoreApplication::quit);  // a bound, not a pace
    app.exec();

    std::lock_guard lock(mutex);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "sck-selftest display: id=1 1920x1080") << "runs on the test services' X server";
    EXPECT_EQ(lines.back(), "sck-selftest: done");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "sck-selftest: done"), 1);
}

}  // namespace
}  // namespace kestrune
