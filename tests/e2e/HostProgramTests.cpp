// The kestrune-host program driven by the kestrune-peer program, as a person would run them: approval
// on the host's standard input, the verification code compared between the two sides.
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/TempHome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>
#include <string>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

// Runs the host program against the peer program and checks what each prints, what the host is
// told on its input and how the peer exits. Host collects the port, key and pairing link from the
// first lines, and peer() turns the port and key into a command line. The two wait functions then
// read on in each program's output, dropping lines that do not match, so checks must come in
// printing order. The exit status tells the endings apart: 0 after a full run, 1 when the server
// closed the session, 2 when no connection was made.
const std::string kBin = KESTRUNE_BIN_DIR;

struct Host {
    explicit Host(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {kBin + "/kestrune-host", "--port", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process = std::make_unique<ChildProcess>(argv, "", true);
        // Stops as soon as all three values are known, in whichever order they are printed. When a
        // read gives no line within 10 seconds, the missing fields stay empty.
        while (auto line = process->readLine(10s)) {
            if (line->rfind("KESTRUNE_PORT=", 0) == 0) port = line->substr(14);
            if (line->rfind("KESTRUNE_KEY=", 0) == 0) key = line->substr(13);
            if (line->rfind("KESTRUNE_PAIRING_LINK=", 0) == 0) link = line->substr(22);
            if (!port.empty() && !key.empty() && !link.empty()) break;
        }
    }
    // Matches only at the start of a line, unlike waitPeerLine, which searches the whole line. The
    // timeout bounds the whole wait, not each read.
    std::optional<std::string> waitLine(const std::string& prefix, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto line = process->readLine(left);
            if (!line) return std::nullopt;
            if (line->rfind(prefix, 0) == 0) return line;
        }
        return std::nullopt;
    }
    std::unique_ptr<ChildProcess> process;
    std::string port;
    std::string key;
    std::string link;
};

std::unique_ptr<ChildProcess> peer(const Host& host, std::vector<std::string> extra) {
    std::vector<std::string> argv = {kBin + "/kestrune-peer", "--connect", "127.0.0.1:" + host.port, "--key", host.key};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProcess>(argv);
}

std::optional<std::string> waitPeerLine(ChildProcess& process, const std::string& needle,
                                        std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = process.readLine(left);
        if (!line) return std::nullopt;
        if (line->find(needle) != std::string::npos) return line;
    }
    return std::nullopt;
}

TEST(HostProgram, NewPhoneIsAskedWithTheCodeThePhoneComputed) {
    testing::TempHome home;
    Host host;
    ASSERT_FALSE(host.port.empty());
    ASSERT_EQ(host.key.size(), 64u);

    auto phone = peer(host, {"--hello", "Pixel 8", "--device-id", "host-test-0123456789", "--seconds", "4"});
    auto prompt = host.waitLine("Allow ");
    ASSERT_TRUE(prompt);
    auto code = waitPeerLine(*phone, "verification code ");
    ASSERT_TRUE(code);
    // The digits are what follows "code " (5 characters) in the peer's line. The host's question
    // must hold the same ones, so the programs are checked against each other without a fixed code
    // in the test.
    const std::string digits = code->substr(code->find("code ") + 5);
    EXPECT_EQ(*prompt, "Allow Pixel 8? code " + digits + " [y/N]");
    host.process->writeInput("y\n");
    EXPECT_TRUE(waitPeerLine(*phone, "\"approval\":\"approved\""));
    EXPECT_EQ(phone->waitExit(15s), 0);

    // Remembered: the next connection is admitted without a question.
    auto again = peer(host, {"--hello", "Pixel 8", "--device-id", "host-test-0123456789", "--seconds", "2"});
    auto state = waitPeerLine(*again, "\"type\":\"sessionState\"");
    ASSERT_TRUE(state);
    EXPECT_NE(state->find("\"control\""), std::string::npos);
    EXPECT_EQ(state->find("pending"), std::string::npos);
    EXPECT_EQ(again->waitExit(15s), 0);
}

TEST(HostProgram, AnsweringNoClosesThePhoneAndAPingIsAnswered) {
    testing::TempHome home;
    Host host;
    auto phone = peer(host, {"--send", R"({"type":"ping","id":1,"t":2.5})", "--hello", "Tablet", "--seconds", "10"});
    // The pong is awaited before the question is answered, so a ping must work for a phone that is
    // not yet approved.
    EXPECT_TRUE(waitPeerLine(*phone, "\"type\":\"pong\""));
    ASSERT_TRUE(host.waitLine("Allow Tablet?"));
    host.process->writeInput("n\n");
    EXPECT_TRUE(waitPeerLine(*phone, "\"approval\":\"denied\""));
    EXPECT_EQ(phone->waitExit(15s), 1);  // the server closed it
}

// The command's output without its line ending.
std::string commandLine(const std::string& command) {
    std::string out = testing::commandOutput(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(HostProgram, PairingLinkQrCodeAndRelay) {
    testing::TempHome home;
    // Declared before the host and therefore destroyed after it, so the relay stays up as long as
    // the host runs.
    ChildProcess relay({kBin + "/kestrune-test-relay", "--port", "0"});
    std::string relayUrl;
    while (auto line = relay.readLine(10s)) {
        if (line->rfind("listening on ", 0) == 0) {
            relayUrl = "ws://127.0.0.1:" + line->substr(13);
            break;
        }
    }
    ASSERT_FALSE(relayUrl.empty());
    const auto qr = home.path() / "pair.png";
    Host host({"--approve-all", "--qr", qr.string(), "--relay-url", relayUrl});
    ASSERT_EQ(host.link.rfind("varno://pair?payload=", 0), 0u);
    EXPECT_EQ(commandLine("zbarimg -q --raw '" + qr.string() + "'"), host.link);

    // Through the relay alone, with the relay id the key gives.
    std::vector<std::string> viaRelay = {kBin + "/kestrune-peer", "--relay", relayUrl, "--key", host.key, "--send",
                                         R"({"type":"ping","id":7,"t":1})", "--seconds", "2"};
    std::unique_ptr<ChildProcess> phone;
    std::optional<std::string> pong;
    // Each try starts a new peer program. Twenty tries of at most 3 seconds, with 0.2 seconds
    // between them, give the host about a minute to register.
    for (int attempt = 0; attempt < 20 && !pong; ++attempt) {  // the host registers with the relay first
        phone = std::make_unique<ChildProcess>(viaRelay);
        pong = waitPeerLine(*phone, "\"type\":\"pong\"", 3s);
        if (!pong) std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(pong);
    // From the link alone.
    ChildProcess fromLink({kBin + "/kestrune-peer", "--link", host.link, "--send", R"({"type":"ping","id":8,"t":1})",
                           "--seconds", "1"});
    // This peer got no key or address besides the link. Its id 8 differs from the 7 used through
    // the relay.
    EXPECT_TRUE(waitPeerLine(fromLink, "\"id\":8"));
}

TEST(HostProgram, WrongKeyFailsToConnect) {
    testing::TempHome home;
    Host host;
    host.key = std::string(64, '0');
    auto phone = peer(host, {"--seconds", "2"});
    EXPECT_EQ(phone->waitExit(15s), 2);
}

}  // namespace
}  // namespace kestrune
