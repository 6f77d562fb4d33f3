/*
 * Drives the permissions monitor with a fake probe, an in-memory settings store and a main thread
 * whose timers and posted tasks run only when a test says so, then starts real child processes to
 * check ProcessLaunch. The fixture records what the monitor hands out: inputs, log lines, sound
 * request changes, relaunch plans and terminations. One check asks the probe three questions, so
 * the probe count tells how many checks have run. Only the sound request leaves the test's thread;
 * its result comes back as a posted task.
 */
#include "core/App/PermissionsMonitor.h"
#include "platform/Runtime/ProcessLaunch.h"
#include "tests/fixtures/fakes/FakePermissionProbe.h"
#include "tests/fixtures/fakes/ManualMainThread.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune {
namespace {

constexpr auto G = PermissionStatus::granted;
constexpr auto N = PermissionStatus::needed;
constexpr auto U = PermissionStatus::unknown;

// The monitor's callbacks capture this fixture and append to its vectors, so tests read the
// effects there and not from the monitor.
struct PermissionsMonitorTest : ::testing::Test {
    std::shared_ptr<testing::FakePermissionProbe> probe = std::make_shared<testing::FakePermissionProbe>();
    std::shared_ptr<testing::MemorySettingsStore> defaults = std::make_shared<testing::MemorySettingsStore>();
    std::shared_ptr<testing::ManualMainThread> main = std::make_shared<testing::ManualMainThread>();
    std::vector<std::string> log;
    std::vector<OnboardingInputs> published;
    std::vector<bool> requesting;
    int terminations = 0;
    std::vector<RelaunchPlan> launched;
    // What the fake launcher returns: nullopt for a started plan, a text for a failure.
    std::optional<std::string> launchError;

    // The monitor gets the probe that is set at this moment, so a test that wants another one has
    // to replace it before calling make().
    std::shared_ptr<PermissionsMonitor> make() {
        auto monitor = PermissionsMonitor::create(
            probe, defaults, main->mainThread(), [this] { ++terminations; },
            [this](std::string_view line) { log.emplace_back(line); },
            [this](const RelaunchPlan& plan) {
                launched.push_back(plan);
                return launchError;
            });
        monitor->onInputsChange = [this](const OnboardingInputs& inputs) { published.push_back(inputs); };
        monitor->onMacSoundRequestingChange = [this](bool on) { requesting.push_back(on); };
        return monitor;
    }
};

TEST_F(PermissionsMonitorTest, OnlyAChangeOfIntervalReplacesTheTimerAndEachReplacementChecksAtOnce) {
    auto monitor = make();
    EXPECT_FALSE(monitor->pollInterval());

    monitor->start(true);
    // One check is three probes: screen, input and sound.
    EXPECT_EQ(probe->probeCount(), 3);
    monitor->start(true);
    EXPECT_EQ(probe->probeCount(), 3) << "the same interval changes nothing";
    ASSERT_EQ(main->liveTimers().size(), 1u);
    EXPECT_EQ(main->liveTimers()[0]->interval, 1.0);

    monitor->start(false);
    EXPECT_EQ(probe->probeCount(), 6);
    ASSERT_EQ(main->liveTimers().size(), 1u);
    EXPECT_EQ(main->liveTimers()[0]->interval, 10.0);
    // Two timers were made in all, one per interval; the first is cancelled, as only one is still
    // live.
    EXPECT_EQ(main->timers.size(), 2u);
    EXPECT_EQ(monitor->pollInterval(), 10.0);

    // A fire checks again; once the monitor is gone a late fire does nothing.
    auto timer = main->liveTimers()[0];
    timer->task();
    EXPECT_EQ(probe->probeCount(), 9);
    // Ends the monitor, while the local timer variable keeps the fake timer alive for the late
    // fire below.
    monitor.reset();
    EXPECT_TRUE(timer->cancelled);
    // The task has to notice by itself that its monitor is gone; cancelling alone does not help
    // when a fire is already under way.
    timer->task();
    EXPECT_EQ(probe->probeCount(), 9);
}

TEST_F(PermissionsMonitorTest, PublishesOnlyChangesAndRemembersAConnectedPhone) {
    auto monitor = make();
    EXPECT_EQ(monitor->inputs(), (OnboardingInputs{U, U, U, false}));

    monitor->refresh();
    EXPECT_TRUE(published.empty()) << "all unknown at first: nothing changed";

    probe->setScreen({G, {}});
    probe->setInput({N, "the X server has no XTEST extension"});
    // The second refresh finds the same answers and must add neither a publication nor a log line,
    // which the counts below confirm.
    monitor->refresh();
    monitor->refresh();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0], (OnboardingInputs{G, N, U, false}));
    EXPECT_EQ(monitor->reason(OnboardingStep::accessibility), "the X server has no XTEST extension");
    EXPECT_EQ(monitor->reason(OnboardingStep::screenRecording), "");
    EXPECT_EQ(log, std::vector<std::string>{"permissions: input needed: the X server has no XTEST extension"});

    monitor->refresh(false);
    EXPECT_EQ(published.size(), 1u) << "a session that is not connected marks nothing";
    monitor->refresh(true);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_TRUE(published[1].phonePaired);
    // The flag goes into the settings store under this key, so a phone that was once connected is
    // remembered beyond the session.
    EXPECT_EQ(defaults->values.at("kestrune.onboarding.everPaired"), true);

    // The pairing reset clears the flag; the next check reports it.
    monitor->progress().clearPaired();
    monitor->refresh();
    ASSERT_EQ(published.size(), 3u);
    EXPECT_FALSE(published[2].phonePaired);
}

TEST_F(PermissionsMonitorTest, EachStepsRequestOpensItsSettingsAndChecksAgain) {
    struct Case {
        OnboardingStep step;
        std::vector<SettingsPane> panes;
        int soundRequests;
    };
    const Case cases[] = {
        {OnboardingStep::screenRecording, {SettingsPane::screen}, 0},
        {OnboardingStep::accessibility, {SettingsPane::accessibility}, 0},
        {OnboardingStep::localNetwork, {SettingsPane::localNetwork}, 0},
        {OnboardingStep::pairPhone, {}, 0},
        {OnboardingStep::macSound, {}, 1},
    };
    for (const auto& c : cases) {
        // A new probe in each round starts its counts at zero, so the expected numbers hold per
        // step.
        probe = std::make_shared<testing::FakePermissionProbe>();
        probe->hasSettingsApp = false;  // no settings app: nothing else happens
        auto monitor = make();
        monitor->request(c.step);
        EXPECT_EQ(probe->openedPanes(), c.panes);
        // Counted before runPosted(), because the sound request causes another check when its
        // result arrives.
        EXPECT_EQ(probe->probeCount(), 3) << "checked once, at once";
        if (c.soundRequests) {
            EXPECT_TRUE(probe->waitForSoundRequests(1));
            EXPECT_TRUE(main->runPosted());
        }
        EXPECT_EQ(probe->soundRequestCount(), c.soundRequests);
    }
}

TEST_F(PermissionsMonitorTest, OneSoundRequestAtATimeOffTheMainThread) {
    // Holds the request inside the probe on its own thread, which gives the calls below a time in
    // which one is surely under way.
    probe->holdSoundRequest = true;
    auto monitor = make();
    monitor->requestMacSound();
    ASSERT_TRUE(probe->waitForSoundRequests(1));
    EXPECT_TRUE(monitor->macSoundRequesting());
    monitor->requestMacSound();
    monitor->request(OnboardingStep::macSound);

    // Set only after the last direct call, so a published G can come only from the check that
    // follows the finished request.
    probe->setSound({G, {}});
    probe->releaseSoundRequest();
    // The flag falls and the new check happens in this posted task, on the main thread and not on
    // the one that made the request.
    ASSERT_TRUE(main->runPosted());
    EXPECT_EQ(probe->soundRequestCount(), 1);
    EXPECT_FALSE(monitor->macSoundRequesting());
    EXPECT_EQ(requesting, (std::vector<bool>{true, false}));
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back().macSound, G) << "checked again when the request came back";

    monitor->requestMacSound();
    EXPECT_TRUE(probe->waitForSoundRequests(2)) << "a new request once the last one returned";
    ASSERT_TRUE(main->runPosted());
}

TEST_F(PermissionsMonitorTest, RelaunchStartsThePlanForThisProcessThenTerminates) {
    auto monitor = make();
    monitor->relaunch();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], RelaunchPlan(getpid(), ProcessLaunch::currentExecutablePath()));
    // The program to start again must be an absolute path.
    EXPECT_EQ(launched[0].arguments[4].front(), '/');
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(log.empty());

    launchError = "spawn /bin/sh: No such file or directory";
    monitor->relaunch();
    // Still 1 from the first relaunch: the launcher's result is looked at before anything is
    // terminated.
    EXPECT_EQ(terminations, 1) << "a failed relaunch keeps the application running";
    EXPECT_EQ(log, std::vector<std::string>{"relaunch failed: spawn /bin/sh: No such file or directory"});
}

// The relaunch's shell (and so the new instance) must hold none of our descriptors, which would keep our
// sockets and locks alive after we end, and must not inherit an ignored or blocked signal.
TEST(ProcessLaunch, TheChildHoldsNoneOfOurDescriptorsAndDefaultSignals) {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char folder[] = "/tmp/kestrune-spawn-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string held = std::string(folder) + "/held-by-parent";
    // exec keeps a descriptor without the close-on-exec flag, so the child is rid of it only if
    // the launch itself sees to that.
    const int leaked = open(held.c_str(), O_WRONLY | O_CREAT, 0600);  // no close-on-exec
    ASSERT_GE(leaked, 3);
    struct sigaction ignore {};
    // An ignored signal stays ignored across exec, whereas a handler would be reset, so SIG_IGN is
    // the case worth testing.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGPIPE, &ignore, &previous);
    sigset_t blocked, oldMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    // The signal mask is inherited across fork and exec as well.
    pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);

    // The shell lists where its descriptors lead, and its ignored and blocked signals.
    const std::string out = std::string(folder) + "/report";
    // After -c and the script, "report" becomes $0 and the output path $1. $$ is the shell's own
    // pid, so readlink and grep look at the shell and not at themselves.
    const int32_t pid = ProcessLaunch::spawnDetached(
        "/bin/sh", {"-c",
                    "for f in /proc/$$/fd/*; do readlink \"$f\" >> \"$1\"; done; "
                    "grep -E '^Sig(Ign|Blk):' /proc/$$/status >> \"$1\"",
                    "report", out});
    int status = -1;
    // Waiting for the child makes sure the report is complete before it is read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &previous, nullptr);
    close(leaked);

    std::vector<std::string> targets;
    std::map<std::string, unsigned long long> signals;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        // A line looks like "SigBlk:", a tab, then a hex mask: the first 6 characters are the key,
        // and the number starts at index 8.
        if (line.starts_with("Sig"))
            signals[line.substr(0, 6)] = std::stoull(line.substr(8), nullptr, 16);
        else
            targets.push_back(line);
    }
    std::filesystem::remove_all(folder);
    // An empty report would let the loop below pass without checking anything.
    EXPECT_GE(targets.size(), 3u);
    for (const auto& target : targets) EXPECT_NE(target, held) << "our descriptor reached the child";
    // The standard signals (1-31); glibc keeps two of the real-time ones for itself.
    ASSERT_EQ(signals.size(), 2u);
    // Signal n is bit n - 1, so 0x7fffffff covers signals 1 to 31. An inherited SIGPIPE, number
    // 13, would show up as 0x1000.
    EXPECT_EQ(signals["SigIgn"] & 0x7fffffffULL, 0u);
    EXPECT_EQ(signals["SigBlk"] & 0x7fffffffULL, 0u);
}

TEST(ProcessLaunch, RefusesWhatItCannotStart) {
    const std::pair<std::string, const char*> cases[] = {
        {"relative/program", "not an absolute path"},
        {"/nonexistent/program", "No such file or directory"},
    };
    for (const auto& [path, message] : cases) {
        try {
            // The second path is well formed and fails only when it is executed, so the launch
            // must bring that error back to the caller as an exception.
            ProcessLaunch::spawnDetached(path, {});
            ADD_FAILURE() << path;
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.domain(), "Kestrune.ProcessLaunch");
            // Searched as a part of the text, since the message may hold more than the reason.
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace kestrune
