// kestrune-host: the session server with the real platform layer and no user interface. It serves a
// phone from the user's settings and keychain, prints what a person needs to connect, writes the trace
// to standard error and takes approval answers and files to send from standard input.
#include "app/wiring/DesktopServer.h"
#include "core/Access/AccessController.h"
#include "core/Access/SharingSettings.h"
#include "core/Channel/SecureChannel.h"
#include "core/Media/Video/ScreenStreamer.h"
#include "core/Pairing/Pairing.h"
#include "core/Pairing/PairingHosts.h"
#include "core/Relay/RelayLink.h"
#include "core/Relay/RelaySettings.h"
#include "core/Server/SessionServer.h"
#include "core/Session/LogText.h"
#include "platform/Crypto/Crypto.h"
#include "platform/Net/InterfaceAddresses.h"
#include "platform/Runtime/Reaper.h"
#include "platform/Storage/SettingsStore.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <malloc.h>
#include <poll.h>
#include <unistd.h>

using namespace kestrune;

namespace {

struct HostOptions {
    uint16_t port = 51920;
    bool approveAll = false;
    std::optional<std::string> qrFile;
    std::optional<std::string> relayUrl;
};

void printUsage() {
    std::puts(
        "usage: kestrune-host [--port N] [--approve-all] [--qr FILE] [--relay-url URL]\n"
        "  Runs the session server for a phone, without a user interface.\n"
        "  --port N         listen on port N (default 51920; 0 picks a free port)\n"
        "  --approve-all    allow every new phone without asking (for tests)\n"
        "  --qr FILE        write the pairing link's QR code to FILE as a PNG image\n"
        "  --relay-url URL  store relay.enabled = true and relay.url = URL in the settings, then start\n"
        "  Prints KESTRUNE_PORT=<port>, KESTRUNE_KEY=<hex> and KESTRUNE_PAIRING_LINK=<link> once listening;\n"
        "  asks about new phones on standard output and reads y/N answers from standard input; a line\n"
        "  \"send PATH\" sends that file to the connected phone. Writes its trace to standard error.");
}

std::optional<HostOptions> parseOptions(int argc, char** argv) {
    HostOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage();
            std::exit(0);
        } else if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || value > 65535) return std::nullopt;
            options.port = static_cast<uint16_t>(value);
        } else if (arg == "--approve-all") {
            options.approveAll = true;
        } else if (arg == "--qr" && i + 1 < argc) {
            options.qrFile = argv[++i];
        } else if (arg == "--relay-url" && i + 1 < argc) {
            options.relayUrl = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Writes one trace line to standard error, whole.
void trace(std::string_view line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

std::string spacedCode(const std::string& code) {
    return code.size() == 6 ? code.substr(0, 3) + " " + code.substr(3) : code;
}

std::atomic<bool> stopRequested{false};
int wakePipe[2] = {-1, -1};

void onSignal(int) {
    stopRequested = true;
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(wakePipe[1], &byte, 1);
}

// Serves until a signal arrives; everything it made is gone when it returns.
int serve(const HostOptions* options) {
    LogHook log = trace;
    SecureChannel::setTrace([](std::string_view line) { trace("channel: " + std::string(line)); });
    ScreenStreamer::setLog([](std::string_view line) { trace("streamer: " + std::string(line)); });

    DesktopServer::Options serverOptions;
    serverOptions.server.port = options->port;
    const auto [desktop, server] = DesktopServer::make(serverOptions, log);
    const auto settings = desktop->settings();
    if (options->relayUrl) {
        settings->setValue(std::string(RelaySettings::enabledKey), true);
        settings->setValue(std::string(RelaySettings::urlKey), *options->relayUrl);
    }

    const SharingSettings sharing = SharingSettingsStore(settings).load();
    server->access()->setAllowControl(sharing.allowControl);
    server->setKeepAwake(sharing.keepAwake);

    // Approval requests wait here for an answer from standard input.
    std::mutex requestMutex;
    std::deque<int64_t> openRequests;
    std::weak_ptr<AccessController> access = server->access();
    server->access()->onApprovalRequest = [&, approveAll = options->approveAll](const ApprovalRequest& request) {
        const std::string name = logSafe(request.deviceName, 64);
        if (approveAll) {
            trace("host: approving \"" + name + "\" (request " + std::to_string(request.id) + ")");
            if (auto controller = access.lock()) controller->resolve(request.id, true);
            return;
        }
        {
            std::lock_guard lock(requestMutex);
            openRequests.push_back(request.id);
        }
        std::printf("Allow %s? code %s [y/N]\n", name.c_str(),
                    request.code ? spacedCode(*request.code).c_str() : "(none)");
    };
    server->access()->onApprovalCancelled = [&](int64_t id) {
        std::lock_guard lock(requestMutex);
        std::erase(openRequests, id);
    };
    server->onPeerName = [](const std::string& name) { trace("host: connected to \"" + logSafe(name, 64) + "\""); };
    server->onTransferResult = [](int64_t id, const std::optional<std::string>& savedPath) {
        std::printf("transfer %lld: Sent to phone: %s\n", static_cast<long long>(id),
                    savedPath ? logSafe(*savedPath, 512).c_str() : "saved");
    };

    std::promise<uint16_t> running;
    auto runningFuture = running.get_future();
    std::atomic<bool> reported{false};
    server->onState = [&](const SessionServer::ServerState& state) {
        switch (state.kind) {
        case SessionServer::ServerState::Kind::running:
            if (!reported.exchange(true)) running.set_value(state.port);
            break;
        case SessionServer::ServerState::Kind::failed:
            trace("host: listener failed: " + state.error);
            break;
        case SessionServer::ServerState::Kind::stopped:
            break;
        }
    };

    auto key = server->start();
    if (!key) {
        trace("start FAILED");
        return 1;
    }
    if (runningFuture.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        trace("start FAILED: the listener did not become ready");
        return 1;
    }
    const uint16_t port = runningFuture.get();
    std::printf("KESTRUNE_PORT=%u\n", port);
    std::printf("KESTRUNE_KEY=%s\n", crypto::hex(*key).c_str());
    trace("start ok");

    // The pairing link: this computer's addresses, and the relay when it is enabled.
    const RelaySettings relaySettings = RelaySettings::load(*settings);
    if (auto problem = relaySettings.validationMessage()) trace("relay: " + *problem);
    const auto relayURL = relaySettings.validationMessage() ? std::nullopt : relaySettings.activeURL();
    const auto [primaryHost, moreHosts] =
        PairingHosts::linkHosts(PairingHosts::candidates(*desktop->interfaceAddresses()));
    if (auto link = server->pairingLink(primaryHost, moreHosts, relayURL)) {
        // The QR file is complete before the link is announced: a reader of the line finds the file.
        if (options->qrFile) {
            auto image = Pairing::qrImage(*link, 9);
            if (!image || !image->writePng(*options->qrFile)) trace("host: could not write the QR code");
        }
        std::printf("KESTRUNE_PAIRING_LINK=%s\n", link->c_str());
    }

    // The relay keeps this computer reachable from anywhere while it is enabled.
    std::shared_ptr<RelayLink> relay;
    if (relayURL) {
        RelayLink::setLog(log);
        RelayLinkPlatform platform;
        platform.webSockets = desktop->webSocketClient();
        platform.loopback = desktop->loopbackConnector();
        relay = RelayLink::create(port, platform);
        relay->onState = [](const RelayLinkState& state) { trace("relay: " + state.describe()); };
        relay->start(*relayURL, *key);
    }

    // Standard input: "send PATH" sends a file to the phone; any other line answers the oldest open
    // request.
    std::string pending;
    bool inputOpen = true;
    while (!stopRequested) {
        pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int count = ::poll(fds, inputOpen ? 2 : 1, -1);
        if (count < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                inputOpen = false;
                continue;
            }
            pending.append(buffer, static_cast<size_t>(n));
            size_t newline;
            while ((newline = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                if (line.rfind("send ", 0) == 0 && line.size() > 5) {
                    std::error_code error;
                    const auto path = std::filesystem::absolute(line.substr(5), error);
                    if (auto id = error ? std::nullopt : server->sendFile(path)) {
                        std::printf("transfer %lld: sending %s\n", static_cast<long long>(*id),
                                    logSafe(path.string(), 512).c_str());
                    } else {
                        std::printf("No phone connected — connect first.\n");
                    }
                    continue;
                }
                std::optional<int64_t> id;
                {
                    std::lock_guard lock(requestMutex);
                    if (!openRequests.empty()) {
                        id = openRequests.front();
                        openRequests.pop_front();
                    }
                }
                if (!id) continue;
                const bool allow = !line.empty() && (line[0] == 'y' || line[0] == 'Y');
                if (auto controller = access.lock()) controller->resolve(*id, allow);
            }
        }
    }

    trace("host: stopping");
    if (relay) relay->stop();
    server->queue().sync([&] { server->stop(); });
    server->onState = nullptr;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parseOptions(argc, argv);
    if (!options) {
        printUsage();
        return 2;
    }
    // Every stream's encoder runs its own worker threads, and each short-lived thread may get a malloc
    // arena of its own that keeps its freed pages: two arenas keep a host that serves one phone after
    // another at a steady size.
    mallopt(M_ARENA_MAX, 2);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (::pipe(wakePipe) != 0) return 1;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit makes a write fail (a received file then ends as a failed transfer) rather
    // than end the process.
    std::signal(SIGXFSZ, SIG_IGN);

    const int status = serve(&*options);
    Reaper::drain();  // the threads of what serve() made have all ended
    trace("host: stopped");
    return status;
}
