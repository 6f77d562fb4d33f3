// The varno program as a user starts it, on the test services' X display, with a temporary home, runtime
// folder and temporary folder: the pairing link file a phone connects with, one instance per user that
// takes a later launch's file, links planted at the trace and link paths, and the autostart entry.
#include "core/Access/DeviceKey.h"
#include "core/Access/PairedDeviceStore.h"
#include "platform/Storage/JsonSettingsFile.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/PollUntil.h"
#include "tests/fixtures/env/ScopedVariable.h"
#include "tests/fixtures/env/TempHome.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

// The autostart check compares this string with the Exec line character for character, so it has
// to be spelled the way the program spells its own path.
const std::string kBin = KESTRUNE_BIN_DIR;
const std::string kPhoneId = "kestrune-peer-0000000000000001";  // the peer program's default device id

// A file that is missing or cannot be opened reads as an empty string, because nothing is copied
// from the failed stream. The polling helpers count on that: they start before the program has
// created its files.
std::string readAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A loopback port nobody listens on at the moment.
std::string freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The braces leave sin_port at zero, so bind lets the kernel pick an unused port and
    // getsockname reads back which one. The socket is closed before the number is returned, which
    // leaves the port free for the program.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return std::to_string(ntohs(address.sin_port));
}

// One user's session: home, runtime folder, temporary folder and a port of its own.
struct UserSession {
    UserSession() {
        fs::create_directories(runtime);
        // The XDG base directory specification wants mode 0700 on the runtime folder;
        // create_directories alone would leave the mode to the umask.
        fs::permissions(runtime, fs::perms::owner_all);
        fs::create_directories(tmp);
    }
    fs::path trace() const { return tmp / "kestrune_trace.txt"; }
    fs::path link() const { return tmp / "kestrune_link.txt"; }
    // Each poll rereads the whole file, so text written before the call counts as well. A match
    // shows that the line was written at some time, not that it is new.
    bool traced(const std::string& text, const fs::path& file, std::chrono::milliseconds timeout = 20s) const {
        return testing::pollUntil([&] { return readAll(file).find(text) != std::string::npos; }, timeout);
    }
    bool traced(const std::string& text) const { return traced(text, trace()); }
    // The link file is written just after its "link len" line.
    bool linkWritten() const {
        return testing::pollUntil([&] { return !linkText().empty(); }, std::chrono::seconds(20));
    }
    // Gives what follows the prefix, or an empty string when the file is missing, begins
    // differently or ends right after the prefix. Searching backwards from position 0 can match
    // only at the very start. Nothing is trimmed, so the length later compared with the trace
    // covers every byte after the prefix.
    std::string linkText() const {
        const auto text = readAll(link());
        const std::string prefix = "KESTRUNE_PAIRING_LINK=";
        return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : std::string();
    }
    std::unique_ptr<ChildProcess> varno(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv{kBin + "/varno"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess>(argv);
    }
    // The peer program's phone is remembered, so it is admitted without the approval panel.
    void rememberThePhone() const {
        // The phone is stored through the settings classes, not as hand-written JSON. The default
        // path is looked up here, so the session's temporary home must already be in place. Both
        // callers do this before they start the program.
        auto settings = std::make_shared<JsonSettingsFile>(JsonSettingsFile::defaultPath());
        SettingsPairedDeviceStore store(settings);
        // The list starts out empty, so the saved one names this phone alone. The key comes from
        // the id the peer program presents by default; with another id the phone would count as
        // unknown.
        store.save(PairedDeviceList{}.approving(*DeviceKey::forDeviceId(kPhoneId), "Pixel", currentDate()));
    }

    // The order of these members matters: the folders are built from the home's path and the
    // variables from the folders, all before the constructor's body runs. Destruction goes
    // backwards, and tests declare their child processes after the session, so those go first.
    testing::TempHome home;
    fs::path runtime = home.path() / "run";
    fs::path tmp = home.path() / "tmp";
    testing::ScopedVariable runtimeVariable{"XDG_RUNTIME_DIR", runtime.string()};
    testing::ScopedVariable tmpVariable{"TMPDIR", tmp.string()};
    testing::ScopedVariable portVariable{"VARNO_PORT", freePort()};
};

TEST(VarnoProgram, PrintedPairingLinkIsPrivateAndAPhoneConnectsWithIt) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test services' X display";
    UserSession session;
    auto app = session.varno({"--print-pairing-link"});
    ASSERT_TRUE(session.traced("link len ")) << readAll(session.trace());
    ASSERT_TRUE(session.linkWritten());
    const std::string link = session.linkText();
    ASSERT_EQ(link.rfind("varno://pair?payload=", 0), 0u) << readAll(session.link());
    // The newline makes the number match in full: without it a 12-character link would also be
    // satisfied by "link len 120".
    EXPECT_TRUE(session.traced("link len " + std::to_string(link.size()) + "\n"));
    struct stat info {};
    // lstat looks at the directory entry itself, so a symbolic link here would show its own mode
    // and not that of a private target.
    ASSERT_EQ(::lstat(session.link().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat(session.trace().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ChildProcess phone({kBin + "/kestrune-peer", "--link", link, "--send", R"({"type":"ping","id":8,"t":1})",
                        "--seconds", "1"});
    // No phone was remembered in this session and no --hello is passed, so this asks only that a
    // ping is answered over the link. The loop reads on after a match, until readLine has nothing
    // more to give.
    bool pong = false;
    while (auto line = phone.readLine(10s))
        if (line->find("\"id\":8") != std::string::npos) pong = true;
    EXPECT_TRUE(pong);

    // The launch registered the login item: an autostart entry that starts this very program.
    const auto entry = readAll(session.home.configHome() / "autostart" / "varno.desktop");
    // The line breaks on both sides make this a match of the whole line, so the
    // --print-pairing-link argument of this launch must not be carried into the autostart entry.
    EXPECT_NE(entry.find("\nExec=\"" + kBin + "/varno\"\n"), std::string::npos) << entry;
    EXPECT_TRUE(session.traced("login item: registered at launch"));
}

TEST(VarnoProgram, SecondLaunchHandsItsFileToTheRunningOneWhichSendsItToTheNextPhone) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test services' X display";
    UserSession session;
    session.rememberThePhone();
    const fs::path file = session.home.path() / "notes.txt";
    // The unnamed stream is closed at the end of the statement, so the text is on disk before
    // another process opens the file.
    std::ofstream(file) << "from the second launch\n";

    auto first = session.varno({"--print-pairing-link"});
    ASSERT_TRUE(session.traced("link len ")) << readAll(session.trace());
    ASSERT_TRUE(session.linkWritten());

    // No phone is connected yet, so the running instance can only queue the file. The second
    // process must end by itself with status 0, while the line about the queue appears in the
    // trace both share.
    auto second = session.varno({"--send-file", file.string()});
    EXPECT_EQ(second->waitExit(15s), 0);
    EXPECT_TRUE(session.traced("queued send-file: " + file.string()));
    auto reopen = session.varno({});
    EXPECT_EQ(reopen->waitExit(15s), 0);
    EXPECT_TRUE(session.traced("showOnboarding"));
    // The inner search finds the first occurrence and the outer one starts a character later:
    // found at 40, the search goes on from 41. With no occurrence, npos + 1 wraps to 0 and the
    // result is npos again, so this checks for at most one.
    EXPECT_EQ(readAll(session.trace()).find("didFinishLaunching", readAll(session.trace()).find("didFinishLaunching") + 1),
              std::string::npos)
        << "only the first launch ran";

    const fs::path received = session.home.path() / "phone";
    fs::create_directories(received);
    ChildProcess phone({kBin + "/kestrune-peer", "--link", session.linkText(), "--hello", "Pixel", "--receive-dir",
                        received.string(), "--seconds", "3"});
    EXPECT_TRUE(session.traced("transfer 1 result: "));
    EXPECT_TRUE(testing::pollUntil([&] { return readAll(received / "notes.txt") == "from the second launch\n"; }));
}

TEST(VarnoProgram, ARememberedPhoneIsAdmittedAndStreamsTheScreen) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test services' X display";
    UserSession session;
    session.rememberThePhone();
    auto app = session.varno({"--print-pairing-link"});
    ASSERT_TRUE(session.traced("link len ")) << readAll(session.trace());
    ASSERT_TRUE(session.linkWritten());

    // The test display is still; a keyframe arrives anyway, and idle frames keep the stream alive.
    ChildProcess phone({kBin + "/kestrune-peer", "--link", session.linkText(), "--hello", "Pixel", "--video",
                        "640x360@30", "--bitrate", "1500", "--seconds", "3"});
    // A later "video: " line overwrites an earlier one, so the last one printed is judged.
    std::optional<std::string> summary;
    while (auto line = phone.readLine(15s))
        if (line->rfind("video: ", 0) == 0) summary = line;
    ASSERT_TRUE(summary) << readAll(session.trace());
    int frames = 0, keyframes = 0;
    ASSERT_EQ(std::sscanf(summary->c_str(), "video: frames=%d keyframes=%d", &frames, &keyframes), 2) << *summary;
    // At 30 frames a second, three seconds could bring about 90 frames, but a still screen gives
    // no reason to expect that many, so one is enough.
    EXPECT_GE(frames, 1) << *summary;
    EXPECT_GE(keyframes, 1) << *summary;
    // The phone's output has ended, so a request would already be in the trace. A zero timeout
    // avoids waiting the default 20 seconds for something that should be absent.
    EXPECT_FALSE(session.traced("approval 1 requested", session.trace(), 0s)) << "a remembered phone is not asked about";
}

TEST(VarnoProgram, LinksPlantedAtTheTraceAndLinkPathsAreNotFollowed) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test services' X display";
    UserSession session;
    // Both links point at this one file, so its unchanged text at the end shows that neither the
    // trace nor the link was written through them.
    const fs::path victim = session.home.path() / "victim.txt";
    std::ofstream(victim) << "precious\n";
    fs::create_symlink(victim, session.trace());
    fs::create_symlink(victim, session.link());

    auto app = session.varno({"--print-pairing-link"});
    // The trace goes to the runtime folder instead; the link file replaces the planted link.
    ASSERT_TRUE(session.traced("link len ", session.runtime / "kestrune_trace.txt"));
    ASSERT_TRUE(testing::pollUntil([&] { return !fs::is_symlink(session.link()); }));
    EXPECT_EQ(session.linkText().rfind("varno://pair?payload=", 0), 0u);
    EXPECT_EQ(readAll(victim), "precious\n");
    // The planted trace link is left where it was, unlike the one at the link path, which is
    // replaced.
    EXPECT_TRUE(fs::is_symlink(session.trace()));
}

}  // namespace
}  // namespace kestrune
