/*
 * Checks the main thread object against a real Qt event loop: work posted from another thread,
 * repeating timers, and a PermissionsMonitor that depends on both polling and replies. Nothing is
 * delivered until a test runs the loop, which the qWaitFor and qWait calls do, so each expectation
 * on a callback comes after such a wait.
 */
#include "app/tray/permissions/QtMainThread.h"
#include "core/App/PermissionsMonitor.h"
#include "tests/fixtures/fakes/FakePermissionProbe.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kestrune {
namespace {

struct QtMainThreadTest : ::testing::Test {
    static void SetUpTestSuite() {
        // Static because QCoreApplication keeps references to argc and argv for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "QtMainThreadTests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
};

TEST_F(QtMainThreadTest, PostedWorkRunsOnTheGuiThreadAndTimersStopWhenCancelled) {
    auto main = qtMainThread();
    std::atomic<bool> ranOnGui = false, ran = false;
    std::thread poster([&] {
        main.post([&] {
            ranOnGui = QThread::currentThread() == QCoreApplication::instance()->thread();
            ran = true;
        });
    });
    // The loop is not running yet, so this join returns only if post() queues the work without
    // waiting for it.
    poster.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran.load(); }, 5000));
    EXPECT_TRUE(ranOnGui);

    int fires = 0;
    auto timer = main.every(0.01, [&] { ++fires; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return fires >= 3; }, 5000));
    timer->cancel();
    const int atCancel = fires;
    QTest::qWait(50);  // a stopped timer: no fire comes in this time
    EXPECT_EQ(fires, atCancel);
    timer->cancel();  // idempotent
}

TEST_F(QtMainThreadTest, TheMonitorPollsAndHearsBackFromItsSoundRequestThroughTheEventLoop) {
    auto probe = std::make_shared<testing::FakePermissionProbe>();
    auto monitor = PermissionsMonitor::create(probe, std::make_shared<testing::MemorySettingsStore>(), qtMainThread(),
                                              [] {});
    std::vector<OnboardingInputs> seen;
    monitor->onInputsChange = [&](const OnboardingInputs& inputs) { seen.push_back(inputs); };
    monitor->start(true);
    // Changed after start(), so the report must come from a later poll.
    probe->setScreen({PermissionStatus::needed, "no"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 5000)) << "the one-second poll saw the change";

    probe->setSound({PermissionStatus::granted, {}});
    monitor->requestMacSound();
    // Still requesting: the reply needs the event loop, which first runs again in the wait below.
    EXPECT_TRUE(monitor->macSoundRequesting());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !monitor->macSoundRequesting(); }, 5000));
    EXPECT_EQ(monitor->inputs().macSound, PermissionStatus::granted);
}

}  // namespace
}  // namespace kestrune
