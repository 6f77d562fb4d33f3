// The tray application's delegate and model over a real session server on loopback, with the GUI thread
// of an offscreen Qt application: the launch sequence's trace, the flags, the login item, the hops
// between the server's queue and the GUI thread, and a queued file reaching the phone program.
#include "app/tray/AppDelegate.h"
#include "app/tray/TrayIcon.h"
#include "app/tray/WindowFront.h"
#include "app/tray/permissions/QtMainThread.h"
#include "core/Access/AccessController.h"
#include "core/Access/SharingSettings.h"
#include "core/Onboarding/OnboardingProgressStore.h"
#include "platform/Crypto/Crypto.h"
#include "platform/Net/PskTlsServer.h"
#include "platform/Storage/FileKeychain.h"
#include "tests/app/QtTestApplication.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/fakes/FakeDesktopEnvironment.h"
#include "tests/fixtures/fakes/FakeLoginItem.h"
#include "tests/fixtures/fakes/FakePermissionProbe.h"
#include "tests/fixtures/fakes/FakeRelayLink.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

namespace kestrune::tray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

// The launch tests build a Launch, change its fakes or parts, and only then call start, which
// makes the delegate from those parts. What the launch does in place is checked straight after
// start, while work handed to the GUI thread shows only once events are processed, so those checks
// wait with QTest::qWaitFor. Server callbacks can also be fired by hand, inside a sync on the
// server's queue, to give the delegate states that a real run would not produce on demand. The
// last two tests use neither server nor delegate and call application() themselves.
QApplication& application() {
    // A function-local static is initialised once, so the resources are loaded a single time,
    // after the QApplication exists, however many tests ask for it.
    static QApplication& app = []() -> QApplication& {
        auto& made = testing::qtTestApplication();
        TrayIcon::loadResources();
        return made;
    }();
    return app;
}

// The trace lines, from whichever thread writes them.
class TraceRecorder {
public:
    // The hook captures this, so the recorder must outlive whatever holds the hook. Launch
    // declares the recorder before its parts and delegate, which are therefore destroyed first.
    LogHook hook() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            // Makes a string of its own, since the view need not stay valid after the call.
            lines_.emplace_back(line);
        };
    }
    // Returns a copy taken under the lock, so a caller can walk the lines while another thread
    // goes on writing.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Matches at position 0 only: "link len " finds "link len 80" but not a line that has those
    // words further in. A longer line with the same start counts as a match.
    bool has(const std::string& prefix) const {
        // One snapshot serves both iterators; two calls to lines() would give the ends of two
        // different vectors.
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const auto& line) { return line.rfind(prefix, 0) == 0; });
    }
    // The lines that are among `wanted`, in the order they were written.
    std::vector<std::string> only(const std::vector<std::string>& wanted) const {
        // Repeats are kept as well as the order, so comparing the result with the wanted list
        // fails on a missing, doubled or swapped step.
        std::vector<std::string> result;
        for (const auto& line : lines())
            if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) result.push_back(line);
        return result;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// An approval panel whose user allows every request at once.
class AllowingPanel final : public ApprovalPresenting {
public:
    explicit AllowingPanel(ApprovalDecision decide) : decide_(std::move(decide)) {}
    // Answers from inside show, so the request is already decided when show returns and none is
    // left pending for requestId to report.
    void show(const ApprovalRequest& request) override { decide_(request.id, true); }
    void close() override {}
    std::optional<int64_t> requestId() const override { return std::nullopt; }

private:
    ApprovalDecision decide_;
};

// A file that cannot be opened gives an empty string, the same as an empty file; binary mode keeps
// the bytes as they are.
std::string readAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// One launch: a server on a free loopback port over a test desktop with a file keychain, a fake login
// item and the recorder as the trace.
struct Launch {
    // Prepares the server and the parts but not the delegate, which leaves room for a test to
    // change either before start.
    explicit Launch(bool withKeychain = true) {
        application();
        desktop->pieces.tlsListenerFactory = std::make_shared<PskTlsServerFactory>();
        // Without the file keychain the desktop keeps the keychain piece it came with, and the
        // launch is then expected to end in "start FAILED".
        if (withKeychain) desktop->pieces.keychain = std::make_shared<FileKeychain>(home.dataHome() / "kestrune");
        SessionServer::Options options;
        // Port 0 lets the system choose a free port, so tests must ask boundPort() for the real
        // number.
        options.port = 0;
        auto features = SessionServer::Features::forDesktop(desktop, {});
        features.makeMedia = nullptr;
        server = SessionServer::create(desktop, options, std::move(features));
        parts.server = server;
        parts.settings = desktop->pieces.settings;
        parts.loginItem = loginItem;
        parts.trace = trace.hook();
        parts.linkFile = home.path() / "kestrune_link.txt";
        // The closure keeps a pointer to this Launch, so a Launch has to stay where it was built.
        // The monitor uses the same settings store as the delegate and progress.
        parts.makeMonitor = [this] {
            return PermissionsMonitor::create(probe, desktop->pieces.settings, qtMainThread(), [] {});
        };
        parts.makeRelayLink = [](uint16_t) { return std::make_shared<testing::FakeRelayLink>(); };
    }
    // The delegate goes first, then the server is stopped on its own queue. Because sync waits for
    // the job, the members are still alive while stop runs.
    ~Launch() {
        delegate.reset();
        server->queue().sync([this] { server->stop(); });
    }

    // The returned reference belongs to the Launch and dangles once delegate is reset.
    AppDelegate& start(const std::vector<std::string>& arguments) {
        delegate = std::make_unique<AppDelegate>(parts);
        delegate->didFinishLaunching(arguments);
        return *delegate;
    }

    testing::TempHome home;
    std::shared_ptr<testing::FakeDesktopEnvironment> desktop = std::make_shared<testing::FakeDesktopEnvironment>();
    std::shared_ptr<testing::FakeLoginItem> loginItem = std::make_shared<testing::FakeLoginItem>();
    std::shared_ptr<testing::FakePermissionProbe> probe = std::make_shared<testing::FakePermissionProbe>();
    // Must come after desktop, whose settings it needs when it is initialised. Sharing that store
    // lets a test preset the user's choices and read back what the application saved.
    OnboardingProgressStore progress{desktop->pieces.settings};
    std::shared_ptr<SessionServer> server;
    TraceRecorder trace;
    AppDelegate::Parts parts;
    std::unique_ptr<AppDelegate> delegate;
};

TEST(AppDelegate, LaunchSequenceTracesItsStepsInOrderAndDefersTheGuiJobs) {
    Launch launch;
    AppDelegate& delegate = launch.start({"varno", "--send-file", "/data/report.pdf"});

    // Everything the launch does in place is written before it returns ...
    const std::vector<std::string> steps = {"didFinishLaunching", "login item: registered at launch", "start ok",
                                            "queued send-file: /data/report.pdf"};
    // Filtering first keeps other trace lines from upsetting the comparison, while the order of
    // these four still counts.
    EXPECT_EQ(launch.trace.only(steps), steps);
    EXPECT_EQ(delegate.pendingSendFile(), "/data/report.pdf");
    // ... and the jobs it enqueued for the GUI thread have not run yet.
    EXPECT_FALSE(delegate.model().server());
    // The login item is registered by now, as the trace shows, but the model learns of it only in
    // a GUI job.
    EXPECT_FALSE(delegate.model().loginItemRegistered());
    EXPECT_FALSE(delegate.model().pickFile != nullptr);

    // qWaitFor processes events while it polls, which is what lets the queued jobs run. The 5000
    // ms is a limit, not a delay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.model().server() != nullptr; }, 5000));
    // The server's arrival stands for the whole batch of GUI jobs, so these checks need no wait of
    // their own.
    EXPECT_TRUE(delegate.model().loginItemRegistered());
    EXPECT_TRUE(delegate.model().pickFile != nullptr);
    EXPECT_TRUE(delegate.model().showOnboarding != nullptr);

    // The server's state arrives through its queue: the line first, then the model and the link.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.model().pairingLink().has_value(); }, 10000));
    const uint16_t port = launch.server->boundPort();
    EXPECT_TRUE(launch.trace.has("onState running(port: " + std::to_string(port) + ")"));
    EXPECT_EQ(delegate.model().serverState(), SessionServer::ServerState::running(port));
    // Only the start is compared, because the payload differs from launch to launch.
    EXPECT_EQ(delegate.model().pairingLink()->rfind("varno://pair?payload=", 0), 0u);
}

TEST(AppDelegate, LoginItemAtLaunchFollowsTheUsersChoice) {
    struct Case {
        const char* name;
        bool enabled;
        bool optedOut;
        std::optional<std::string> failure;
        std::string line;
        int enableCalls;
        bool registeredAfter;
    };
    // In "opted out, still on" the choice wins over the item's state: enable is not called, yet
    // the item is not removed either, so the model still reports it as registered. In "write
    // fails" the attempt counts as one call although nothing was registered.
    const std::vector<Case> cases = {
        {"fresh", false, false, std::nullopt, "login item: registered at launch", 1, true},
        {"already on", true, false, std::nullopt, "login item: already registered", 0, true},
        {"opted out, still on", true, true, std::nullopt, "login item: left off (user choice)", 0, true},
        {"opted out", false, true, std::nullopt, "login item: left off (user choice)", 0, false},
        {"write fails", false, false, "disk full", "login item: register failed: disk full", 1, false},
    };
    for (const auto& c : cases) {
        // Adds the case's name to a failure message, since the checks are the same lines for every
        // case.
        SCOPED_TRACE(c.name);
        Launch launch;
        launch.loginItem->enabled = c.enabled;
        launch.loginItem->failure = c.failure;
        // The choice has to be stored before start, because the login item is handled inside
        // didFinishLaunching.
        launch.progress.setLoginItemOptedOut(c.optedOut);
        AppDelegate& delegate = launch.start({"varno"});
        EXPECT_TRUE(launch.trace.has(c.line));
        EXPECT_EQ(launch.loginItem->enableCalls, c.enableCalls);
        EXPECT_TRUE(launch.trace.has("start ok")) << "the launch goes on";
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.model().server() != nullptr; }, 5000));
        EXPECT_EQ(delegate.model().loginItemRegistered(), c.registeredAfter);
    }
}

TEST(AppDelegate, WithoutAKeyTheLaunchStopsAtStartFailed) {
    Launch launch(false);
    // Both flags are given so that the missing "queued" and "link len" lines show that a failed
    // start skips the work behind them.
    AppDelegate& delegate = launch.start({"varno", "--print-pairing-link", "--send-file", "/data/a"});
    EXPECT_TRUE(launch.trace.has("start FAILED"));
    EXPECT_FALSE(launch.trace.has("start ok"));
    EXPECT_FALSE(launch.trace.has("queued send-file: "));
    EXPECT_FALSE(launch.trace.has("link len "));
    EXPECT_FALSE(fs::exists(launch.parts.linkFile));
    // The GUI jobs enqueued before the failure still run; the model never gets the server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.model().loginItemRegistered(); }, 5000));
    EXPECT_FALSE(delegate.model().server());
    // With no server to reset, the model answers with nullopt.
    EXPECT_EQ(delegate.model().resetPairing(), std::nullopt);
}

TEST(AppDelegate, SendFileAsTheLastArgumentQueuesNothing) {
    Launch launch;
    // The flag has no value after it, so there is no path to queue, and the launch carries on as
    // usual.
    AppDelegate& delegate = launch.start({"varno", "--send-file"});
    EXPECT_TRUE(launch.trace.has("start ok"));
    EXPECT_FALSE(launch.trace.has("queued send-file: "));
    EXPECT_FALSE(delegate.pendingSendFile());
}

TEST(AppDelegate, PrintPairingLinkReplacesAPlantedLinkWithAPrivateFile) {
    Launch launch;
    const fs::path victim = launch.home.path() / "victim.txt";
    std::ofstream(victim) << "precious\n";
    // Writing through this link would change victim.txt, so the victim's unchanged text shows that
    // the link itself was replaced.
    fs::create_symlink(victim, launch.parts.linkFile);
    launch.start({"varno", "--print-pairing-link"});

    EXPECT_EQ(readAll(victim), "precious\n");
    ASSERT_FALSE(fs::is_symlink(launch.parts.linkFile));
    struct stat info {};
    // lstat looks at the path itself, where stat would follow a link and describe its target.
    ASSERT_EQ(::lstat(launch.parts.linkFile.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto text = readAll(launch.parts.linkFile);
    ASSERT_EQ(text.rfind("KESTRUNE_PAIRING_LINK=varno://pair?payload=", 0), 0u) << text;
    // With no newline at the end, everything after the prefix is the link, which the length check
    // below relies on.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // "KESTRUNE_PAIRING_LINK=" is 22 characters, so the traced length is that of the link alone.
    EXPECT_TRUE(launch.trace.has("link len " + std::to_string(text.size() - 22)));
}

TEST(AppDelegate, QueuedFileGoesToTheFirstPhoneThatConnectsOnce) {
    Launch launch;
    const fs::path file = launch.home.path() / "notes.txt";
    std::ofstream(file) << "hello phone\n";
    // The phone is unknown to this fresh home, so its first connection needs an approval that no
    // one is there to click.
    launch.parts.makeApprovalPanel = [](ApprovalDecision decide) -> std::shared_ptr<ApprovalPresenting> {
        return std::make_shared<AllowingPanel>(std::move(decide));
    };
    AppDelegate& delegate = launch.start({"varno", "--send-file", file.string()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.model().pairingLink().has_value(); }, 10000));
    // The phone program is given the server's own secret, in hex, as its key.
    const auto key = crypto::hex(*launch.server->storedSecret());
    // Each call starts a separate process with a folder of its own, so what each phone received
    // can be told apart.
    const auto phone = [&](const fs::path& folder) {
        // Created up front because fs::is_empty throws for a missing folder, and the second phone
        // is expected to receive nothing.
        fs::create_directories(folder);
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            std::string(KESTRUNE_BIN_DIR) + "/kestrune-peer", "--connect",
            "127.0.0.1:" + std::to_string(launch.server->boundPort()), "--key", key, "--hello", "Pixel",
            "--receive-dir", folder.string(), "--seconds", "3"});
    };

    const fs::path first = launch.home.path() / "first";
    auto firstPhone = phone(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.model().transferNote().has_value(); }, 15000));
    EXPECT_EQ(delegate.model().transferNote()->rfind("Sent to phone: ", 0), 0u);
    EXPECT_TRUE(launch.trace.has("transfer 1 result: "));
    EXPECT_TRUE(launch.trace.has("approval 1: allowed")) << "the new phone went through the approval panel";
    // Sending clears the queued path, which is why the second phone gets no file.
    EXPECT_FALSE(delegate.pendingSendFile());
    EXPECT_EQ(readAll(first / "notes.txt"), "hello phone\n");
    EXPECT_EQ(firstPhone->waitExit(10s), 0);
    // The first session must be seen to end before the second phone starts; otherwise the later
    // wait for sessionConnected could be satisfied by the first phone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.model().sessionConnected(); }, 10000));
    EXPECT_FALSE(delegate.model().phoneName());

    const fs::path second = launch.home.path() / "second";
    auto secondPhone = phone(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.model().sessionConnected(); }, 10000));
    EXPECT_EQ(delegate.model().phoneName(), "Pixel");
    EXPECT_EQ(secondPhone->waitExit(10s), 0);
    // Checked after the process has exited, so a file arriving late in the session would still be
    // found.
    EXPECT_TRUE(fs::is_empty(second));
    EXPECT_FALSE(launch.trace.has("transfer 2"));
}

TEST(AppDelegate, PickedFileWithoutAPhoneSaysSo) {
    Launch launch;
    const fs::path file = launch.home.path() / "five.bin";
    std::ofstream(file) << "12345";
    // gone.bin is never created, so its size cannot be read and the trace shows "?B" where
    // five.bin shows "5B".
    std::vector<fs::path> choices = {file, launch.home.path() / "gone.bin"};
    // Each call hands out the next choice; once the list is empty it returns nullopt, as a
    // cancelled dialog does.
    launch.parts.chooseFile = [&]() -> std::optional<fs::path> {
        if (choices.empty()) return std::nullopt;
        auto next = choices.front();
        choices.erase(choices.begin());
        return next;
    };
    AppDelegate& delegate = launch.start({"varno"});
    // pickFile is set by one of the launch's GUI jobs and is empty until then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.model().pickFile != nullptr; }, 5000));
    delegate.model().pickFile();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.model().transferNote().has_value(); }, 5000));
    EXPECT_EQ(delegate.model().transferNote(), "No phone connected — connect first.");
    EXPECT_TRUE(launch.trace.has("picked five.bin 5B"));
    delegate.model().pickFile();
    EXPECT_TRUE(launch.trace.has("picked gone.bin ?B"));
    // Counted after the second pick, so that the third call must add no line at all.
    const auto before = launch.trace.lines().size();
    delegate.model().pickFile();  // cancelled: nothing
    EXPECT_EQ(launch.trace.lines().size(), before);
}

TEST(AppDelegate, ServerCallbacksAfterTheDelegateIsGoneDoNothing) {
    Launch launch;
    launch.start({"varno"});
    // Waiting for the running state keeps the real start's own trace lines from landing after the
    // count is taken.
    ASSERT_TRUE(QTest::qWaitFor([&] { return launch.delegate->model().serverState().kind ==
                                             SessionServer::ServerState::Kind::running; }, 10000));
    launch.delegate.reset();
    const auto before = launch.trace.lines().size();
    // The callbacks are still set on the server, which outlives the delegate. Sync returns once
    // all four have run.
    launch.server->queue().sync([&] {
        launch.server->onState(SessionServer::ServerState::failed("late"));
        launch.server->onSession(nullptr);
        launch.server->onPeerName("late");
        launch.server->onTransferResult(9, std::nullopt);
    });
    // Runs whatever the callbacks might have posted to the GUI thread, so a job that still used
    // the delegate would show up here.
    QCoreApplication::processEvents();
    EXPECT_EQ(launch.trace.lines().size(), before);
}

TEST(AppDelegate, ServerStatesAndTransferResultsAreTracedAsWritten) {
    Launch launch;
    AppDelegate& delegate = launch.start({"varno"});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return delegate.model().serverState().kind == SessionServer::ServerState::Kind::running; }, 10000));
    launch.server->queue().sync([&] {
        launch.server->onState(SessionServer::ServerState::failed("Address already in use"));
        // A result without a path is traced as "?".
        launch.server->onTransferResult(4, std::nullopt);
        launch.server->onTransferResult(5, "/sdcard/Download/Varno/a.txt");
    });
    // The trace is written on the server's queue, so after sync it can be read at once; the model
    // changes only after a hop to the GUI thread.
    EXPECT_TRUE(launch.trace.has("onState failed(\"Address already in use\")"));
    EXPECT_TRUE(launch.trace.has("transfer 4 result: ?"));
    EXPECT_TRUE(launch.trace.has("transfer 5 result: /sdcard/Download/Varno/a.txt"));
    // Waits for the exact text, not just for any note, because transfer 4 was reported first.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return delegate.model().transferNote() == "Sent to phone: /sdcard/Download/Varno/a.txt"; }, 5000));
    // Needs no wait: the state was reported before transfer 5, whose note has already arrived.
    EXPECT_EQ(delegate.model().serverState(), SessionServer::ServerState::failed("Address already in use"));
    launch.server->queue().sync([&] { launch.server->onState(SessionServer::ServerState::stopped()); });
    EXPECT_TRUE(launch.trace.has("onState stopped"));
}

TEST(AppDelegate, LaterLaunchReopensOnboardingOrQueuesItsFile) {
    Launch launch;
    int windowsMade = 0;
    launch.parts.makeOnboardingWindow = [&](OnboardingPage) {
        ++windowsMade;
        auto* window = new QWidget;
        window->setObjectName("onboarding");
        return window;
    };
    AppDelegate& delegate = launch.start({"varno"});

    // Arguments without a file bring up onboarding; with --send-file, as at the end of this test,
    // the path is queued instead.
    delegate.handOver({"varno"});
    EXPECT_TRUE(launch.trace.has("showOnboarding"));
    ASSERT_TRUE(delegate.onboardingWindow());
    EXPECT_TRUE(delegate.onboardingWindow()->isVisible());
    QWidget* first = delegate.onboardingWindow();
    delegate.reopen();  // a visible window is reused
    EXPECT_EQ(delegate.onboardingWindow(), first);
    EXPECT_EQ(windowsMade, 1);
    // Hiding stands in for the user closing the window.
    first->hide();
    delegate.reopen();  // a closed one is made afresh
    EXPECT_EQ(windowsMade, 2);
    EXPECT_TRUE(delegate.onboardingWindow()->isVisible());

    delegate.handOver({"varno", "--send-file", "/data/later.pdf"});
    EXPECT_EQ(delegate.pendingSendFile(), "/data/later.pdf");
    EXPECT_TRUE(launch.trace.has("queued send-file: /data/later.pdf"));
}

TEST(AppModel, LoginSwitchRecordsTheChoiceFirstAndShowsTheRealState) {
    Launch launch;
    AppDelegate& delegate = launch.start({"varno"});
    AppModel& model = delegate.model();
    // Starts from a registered item, so that switching it off is a real change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.loginItemRegistered(); }, 5000));

    model.setLoginItem(false);
    EXPECT_TRUE(launch.progress.loginItemOptedOut());
    EXPECT_TRUE(launch.trace.has("login item: unregistered"));
    EXPECT_FALSE(model.loginItemRegistered());

    // From here the fake refuses to switch, which separates the saved choice from the item's
    // state.
    launch.loginItem->failure = "Read-only file system";
    model.setLoginItem(true);
    EXPECT_FALSE(launch.progress.loginItemOptedOut()) << "the choice is kept although the switch failed";
    EXPECT_TRUE(launch.trace.has("login item: toggle failed: Read-only file system"));
    // The model shows what the login item reports, not what was asked for.
    EXPECT_FALSE(model.loginItemRegistered());

    launch.loginItem->failure.reset();
    model.setLoginItem(true);
    EXPECT_TRUE(launch.trace.has("login item: registered"));
    EXPECT_TRUE(model.loginItemRegistered());
}

TEST(AppModel, ResetPairingNeedsTheServerAndThenRefreshesEverything) {
    Launch launch;
    // Gives the reset something to clear: everPaired must be true before it and false after.
    launch.progress.markPaired();
    AppDelegate& delegate = launch.start({"varno"});
    AppModel& model = delegate.model();
    // No events have been processed since start, so the job that hands over the server is still
    // waiting.
    EXPECT_EQ(model.resetPairing(), std::nullopt) << "before the launch's job gives the model the server";
    EXPECT_TRUE(launch.progress.everPaired()) << "nothing is touched without the server";

    // The server and the link reach the model by different routes, so both are awaited.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.server() && model.pairingLink(); }, 10000));
    // The old link and key are kept before the reset, since both are replaced by it.
    const auto oldLink = *model.pairingLink();
    const auto oldKey = launch.server->storedSecret();
    const auto key = model.resetPairing();
    ASSERT_TRUE(key);
    EXPECT_NE(key, oldKey);
    EXPECT_EQ(launch.server->storedSecret(), key);
    EXPECT_FALSE(launch.progress.everPaired());
    // The new link comes later than the key, so it is awaited rather than compared at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.pairingLink() != oldLink; }, 5000));
}

TEST(WindowFront, RaisesOnlyOpenWindowsWhoseNameStartsWithTheIdentifier) {
    application();
    QWidget pairing;
    // "pairing-1" is found under the identifier "pairing" because a prefix is enough.
    pairing.setObjectName("pairing-1");
    QWidget anywhere;
    anywhere.setObjectName("anywhere");
    QWidget bystander;
    bystander.setObjectName("bystander");
    int opened = 0;
    // The opener receives the plain identifier and shows the window itself; it is called once,
    // before open returns.
    WindowFront::open("pairing", [&](const QString& identifier) {
        ++opened;
        EXPECT_EQ(identifier, "pairing");
        pairing.show();
    });
    EXPECT_EQ(opened, 1);
    // Another window takes the front at once; the later raises bring the pairing window back.
    bystander.show();
    bystander.activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &pairing; }, 3000));
    EXPECT_FALSE(anywhere.isVisible()) << "a window of another name is never shown";

    WindowFront::open("anywhere", nullptr);  // a window that never opens: nothing happens
    QTest::qWait(1000);                      // past the last retry
    EXPECT_FALSE(anywhere.isVisible());
}

TEST(TrayIcon, WarnsWhileSetupNeedsAttention) {
    application();
    auto probe = std::make_shared<testing::FakePermissionProbe>();
    probe->setScreen({PermissionStatus::granted, ""});
    probe->setInput({PermissionStatus::granted, ""});
    AppModel::Parts parts;
    parts.settings = std::make_shared<testing::MemorySettingsStore>();
    parts.makeMonitor = [&] { return PermissionsMonitor::create(probe, parts.settings, qtMainThread(), [] {}); };
    AppModel model(parts);
    // The icon is made before the first refresh, so it has to follow changes rather than read the
    // state once.
    TrayIcon icon(model);
    model.monitor->refresh();
    EXPECT_FALSE(model.setupNeedsAttention());
    EXPECT_EQ(icon.systemTrayIcon().toolTip(), "Varno");
    // QIcon has no equality operator; equal cache keys mean that both share the same icon data.
    EXPECT_EQ(icon.systemTrayIcon().icon().cacheKey(), TrayIcon::glyph().cacheKey());
    // Two null icons would also have equal keys, so this makes the comparison above mean
    // something.
    EXPECT_FALSE(icon.systemTrayIcon().icon().isNull());

    // One missing permission is enough for the warning, even with the screen still granted.
    probe->setInput({PermissionStatus::needed, "no XTEST"});
    model.monitor->refresh();  // the icon follows the monitor as soon as its inputs change
    EXPECT_TRUE(model.setupNeedsAttention());
    EXPECT_EQ(icon.systemTrayIcon().toolTip(), "Varno: setup needs attention");
    EXPECT_EQ(icon.systemTrayIcon().icon().cacheKey(), TrayIcon::warning().cacheKey());

    probe->setInput({PermissionStatus::granted, ""});
    model.monitor->refresh();
    // The warning goes away again once the permission is back.
    EXPECT_EQ(icon.systemTrayIcon().icon().cacheKey(), TrayIcon::glyph().cacheKey());
}

}  // namespace
}  // namespace kestrune::tray
