#include "app/tray/selftest/CaptureSelfTest.h"
#include "tests/fixtures/env/TempHome.h"

#include <QApplication>
#include <QCursor>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// One match per expected line, in order, among the lines that are not damage ticks; the numbers in
// parentheses are read back.
struct Expected {
    const char* pattern;
    std::vector<long> numbers;  // filled in
};

// The whole self-test on the test services' X server (1920x1080, openbox): every step against the real
// display while the damage windows move and the pointer circles, then "done" last, with nothing left on
// screen.
TEST(CaptureSelfTest, RunsEveryStepOnTheMovingDisplayAndEndsWithDone) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs the test services' X server";
    testing::TempHome home;
    int argc = 1;
    char name[] = "capture-selftest";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    // A window wider than 300 points for the window step.
    QWidget wide;
    wide.setWindowTitle(QStringLiteral("wide window"));
    wide.resize(640, 400);
    wide.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wide));

    std::mutex mutex;
    std::vector<std::string> lines;
    tray::runCaptureSelfTest([&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
        if (line == "sck-selftest: done") QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });

    // While it runs, its windows are on screen, titled as the damage windows are.
    int damageWindowsSeen = 0;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        int shown = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->windowTitle() == QStringLiteral("Capture self-test")) ++shown;
        }
        damageWindowsSeen = std::max(damageWindowsSeen, shown);
    });
    look.start(500);
    QTimer::singleShot(std::chrono::milliseconds(180s), &app, &QCoreApplication::quit);  // a bound, not a pace
    app.exec();
    look.stop();

    std::lock_guard lock(mutex);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), "sck-selftest: done") << "the run did not end in time";

    std::vector<std::string> steps;
    std::vector<long> ticks;
    const std::regex tick("damage tick (\\d+) alive");
    for (const auto& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, tick)) {
            ticks.push_back(std::stol(m[1]));
        } else {
            steps.push_back(line);
        }
    }

    for (const auto& step : steps) std::cout << step << "\n";  // what the run measured, for the log

    std::vector<Expected> expected = {
        {"sck-selftest: preflight=true postEvent=true", {}},
        {"sck-selftest display: id=1 1920x1080", {}},
        {"sck-selftest A: screenshot OK 1920x1080", {}},
        {"sck-selftest B-stock-d1: frames=(\\d+)", {}},
        {"sck-selftest C-prod: frames=(\\d+)", {}},
        {"sck-selftest D-window: frames=(\\d+)", {}},
        {"sck-selftest E: XGetImage stream frames=(\\d+) statuses=\\[.*\\(\"0\", (\\d+)\\).*\\]", {}},
        {"sck-selftest F: screenshot-poll (\\d+) in 3s \\((\\d+) fps\\), mean (\\d+) ms, size 1920x1080", {}},
        {"sck-selftest G: ScreenStreamer frames=(\\d+) firstKey=true", {}},
        {"sck-selftest: done", {}},
    };
    ASSERT_EQ(steps.size(), expected.size()) << [&] {
        std::string all;
        for (const auto& s : steps) all += s + "\n";
        return all;
    }();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(steps[i], m, std::regex(expected[i].pattern))) << steps[i];
        for (std::size_t g = 1; g < m.size(); ++g) expected[i].numbers.push_back(std::stol(m[g]));
    }
    // The screen moves all along: every stream counts pictures, and the XGetImage stream sees new ones.
    for (std::size_t i : {3, 4, 5, 8}) EXPECT_GT(expected[i].numbers[0], 0) << steps[i];
    EXPECT_GT(expected[6].numbers[1], 0) << steps[6];
    EXPECT_GT(expected[7].numbers[0], 0) << steps[7];
    EXPECT_EQ(expected[7].numbers[1], expected[7].numbers[0] / 3) << steps[7];

    // The damage ran for its 45 s at about a tick per 33 ms, logging ticks 1, 26, 51, ...
    ASSERT_GE(ticks.size(), 10u);
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], 1 + 25 * static_cast<long>(i));
    EXPECT_GE(damageWindowsSeen, 1);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(widget->isVisible() && widget->windowTitle() == QStringLiteral("Capture self-test"))
            << "a damage window stayed on screen";
    }
    // The pointer was left on its circle of 70 pixels around the display's centre.
    const QPoint pointer = QCursor::pos();
    EXPECT_NEAR(std::hypot(pointer.x() - 960.0, pointer.y() - 540.0), 70.0, 2.0);
}

}  // namespace
}  // namespace kestrune
