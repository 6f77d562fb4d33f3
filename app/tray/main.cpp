// varno: the tray application. One instance per user: a later launch hands its arguments to the
// running one and ends.
#include "app/tray/AppDelegate.h"
#include "app/tray/MenuBarExtra.h"
#include "app/tray/SingleInstance.h"
#include "app/tray/TrayIcon.h"
#include "app/tray/access/ApprovalPanel.h"
#include "app/tray/access/ApprovalPanelController.h"
#include "app/tray/onboarding/AwayPage.h"
#include "app/tray/permissions/LivePermissionsMonitor.h"
#include "app/tray/selftest/CaptureSelfTest.h"
#include "app/wiring/DesktopServer.h"
#include "core/App/LiveRelayLink.h"
#include "core/Channel/SecureChannel.h"
#include "core/Pairing/PairingHosts.h"
#include "core/Media/Audio/AudioStreamer.h"
#include "core/Media/Audio/MicPlayer.h"
#include "core/Media/Video/ScreenStreamer.h"
#include "core/Relay/RelayLink.h"
#include "platform/Runtime/Reaper.h"
#include "platform/Storage/TraceLog.h"
#include "platform/Storage/XdgDirs.h"
#include "platform/linux/Apps/XdgAutostartLoginItem.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using namespace kestrune;
using namespace kestrune::tray;

namespace {

// A signal handler gets only the signal number, so the pipe has to be global. The handler writes
// to end 1 and the event loop watches end 0.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed, so Qt is
// not touched here. The byte makes the pipe readable, and the notifier in main turns that into a
// normal quit.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// The arguments as this process got them, with the file to send made absolute: the running instance
// may have started in another folder.
QStringList handOverArguments(const QStringList& arguments) {
    QStringList result = arguments;
    const auto at = result.indexOf(QStringLiteral("--send-file"));
    // Only the first --send-file is looked at; as the last argument it has no file to change. Run
    // from /tmp/docs, "--send-file a.pdf" becomes "--send-file /tmp/docs/a.pdf".
    if (at >= 0 && at + 1 < result.size()) result[at + 1] = QFileInfo(result[at + 1]).absoluteFilePath();
    return result;
}

std::vector<std::string> toStd(const QStringList& list) {
    std::vector<std::string> result;
    for (const auto& item : list) result.push_back(item.toStdString());
    return result;
}

// The listening port: the usual one, or VARNO_PORT for tests that run beside another server.
uint16_t listeningPort() {
    const char* value = std::getenv("VARNO_PORT");
    if (!value || !*value) return 51920;
    char* end = nullptr;
    const long port = std::strtol(value, &end, 10);
    // The whole value must be a number from 1 to 65535, otherwise the usual port is used. "8080"
    // gives 8080; "80a" stops at the "a" and "70000" is out of range, so both give 51920. A number
    // too large for long comes back as LONG_MAX and fails the same range check.
    return (*end == '\0' && port > 0 && port <= 65535) ? static_cast<uint16_t>(port) : 51920;
}

}  // namespace

// Claims the single instance, builds the server, the delegate and the tray item, runs the event
// loop, then takes things down in a fixed order. Returns 0 after handing over, 1 when the claim
// fails, otherwise the event loop's status.
int main(int argc, char** argv) {
    // Writing to a socket whose peer has gone then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit makes a write fail (a received file then ends as a failed transfer) rather
    // than end the process.
    std::signal(SIGXFSZ, SIG_IGN);

    QApplication application(argc, argv);
    TrayIcon::loadResources();
    QApplication::setApplicationName(QStringLiteral("Varno"));
    QApplication::setDesktopFileName(QStringLiteral("varno"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(TrayIcon::applicationIcon());

    const QStringList arguments = handOverArguments(QApplication::arguments());
    SingleInstance instance(SingleInstance::defaultFolder());
    // Comes before the server is made, so a launch that hands over ends without setting up a
    // second one.
    switch (instance.claim(arguments)) {
    case SingleInstance::Role::handedOver: return 0;
    case SingleInstance::Role::failed:
        std::fprintf(stderr, "varno: %s\n", instance.error().toLocal8Bit().constData());
        return 1;
    case SingleInstance::Role::running: break;
    }

    // SIGTERM and SIGINT end the event loop, so what was traced reaches the file.
    if (::pipe(signalPipe) == 0) {
        // Installed only once the pipe exists; without it both signals keep their default action
        // and end the process.
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &application, &QApplication::quit);

    // Declared outside the block because it is returned after it. The block's locals are destroyed
    // in reverse order, the tray item before the delegate and the delegate before this function's
    // hold on the log, all ahead of Reaper::drain().
    int status = 0;
    {
        auto traceLog = std::make_shared<TraceLog>(TraceLog::defaultOptions());
        // The hook holds the log by shared_ptr, so each copy handed on keeps the log alive until
        // that copy is dropped.
        const LogHook trace = [traceLog](std::string_view line) { traceLog->mark(line); };

        DesktopServer::Options options;
        options.server.port = listeningPort();
        const auto [desktop, server] = DesktopServer::make(options, trace);
        const auto settings = desktop->settings();

        AppDelegate::Parts parts;
        parts.server = server;
        parts.settings = settings;
        parts.addresses = desktop->interfaceAddresses();
        parts.loginItem = std::make_shared<XdgAutostartLoginItem>(
            XdgAutostartLoginItem::Options{QCoreApplication::applicationFilePath().toStdString(), {}});
        parts.trace = trace;
        parts.linkFile = xdg::tempDir() / AppDelegate::linkFileName;
        parts.makeMonitor = [settings, trace] { return makeLivePermissionsMonitor(settings, trace); };
        RelayLinkPlatform relayPlatform;
        relayPlatform.webSockets = desktop->webSocketClient();
        relayPlatform.loopback = desktop->loopbackConnector();
        parts.makeRelayLink = LiveRelayLink::factory(relayPlatform);
        parts.makeApprovalPanel = [](ApprovalDecision decide) -> std::shared_ptr<ApprovalPresenting> {
            return std::make_shared<ApprovalPanelController>(std::move(decide));
        };
        parts.runCaptureSelfTest = runCaptureSelfTest;
        parts.chooseFile = []() -> std::optional<std::filesystem::path> {
            const QString chosen =
                QFileDialog::getOpenFileName(nullptr, QStringLiteral("The phone saves it under Downloads/Varno."));
            if (chosen.isEmpty()) return std::nullopt;
            return std::filesystem::path(chosen.toStdString());
        };

        AppDelegate delegate(std::move(parts));
        AppModel& model = delegate.model();

        MenuBarExtra::Parts extraParts;
        extraParts.trace = trace;
        // The page gets a function rather than an address, so each of its checks reads the
        // interfaces afresh. A null address source counts as no Tailscale address.
        extraParts.makeAwayPage = [addresses = desktop->interfaceAddresses()](QWidget* parent) -> QWidget* {
            return new AwayPage(
                [addresses]() -> std::optional<std::string> {
                    if (!addresses) return std::nullopt;
                    return PairingHosts::tailscaleAddress(addresses->ipv4Addresses());
                },
                parent);
        };
        MenuBarExtra extra(model, std::move(extraParts));
        extra.show();

        // A later launch makes its file path absolute before sending, so the arguments are passed
        // on here as they come.
        QObject::connect(&instance, &SingleInstance::argumentsReceived, &delegate,
                         [&delegate](const QStringList& later) { delegate.handOver(toStd(later)); });
        // Runs on the first turn of the event loop, once exec() has started. The arguments can be
        // held by reference because they are a local of main that outlives the loop.
        QTimer::singleShot(0, &delegate, [&delegate, &arguments] { delegate.didFinishLaunching(toStd(arguments)); });

        status = QApplication::exec();

        // The event loop has ended: nothing on this thread waits for the server's queue any more.
        server->queue().sync([&server = server] {
            // The callbacks are cleared before stop(), on the server's own queue, so stopping
            // reports to none of them.
            server->onState = nullptr;
            server->onSession = nullptr;
            server->onPeerName = nullptr;
            server->onTransferResult = nullptr;
            server->stop();
        });
        // The process-wide hooks let go of the trace log, which writes its last lines as it goes.
        SecureChannel::setTrace(nullptr);
        ScreenStreamer::setLog(nullptr);
        AudioStreamer::setLog(nullptr);
        MicPlayer::setLog(nullptr);
        RelayLink::setLog(nullptr);
        server->setLog(nullptr);
    }
    Reaper::drain();
    return status;
}
