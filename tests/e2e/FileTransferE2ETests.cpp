// Files both ways between the kestrune-host program and the kestrune-peer program on loopback: the
// phone's files land in the downloads folder, the desktop's "send PATH" reaches the phone, and a
// cancel, a full disk or a dead transfer leave no partial file behind.
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

// Starts the host and peer programs as child processes and judges a transfer from outside, by the
// lines they print and the files they leave. A Host picks the port and key out of the host's
// output, and phone() passes both to a peer. waitLine then follows either program, after which
// files are compared or the downloads folder is polled until it is empty. Reading a line consumes
// it, so waits on one process must follow the order in which it prints.
const std::string kBin = KESTRUNE_BIN_DIR;

// The host program with every phone approved; `prefix` runs it under another program (a limit).
struct Host {
    // Reads until both values are known, in whichever order they come. If a read gives no line
    // within 10 seconds the loop stops and the missing fields stay empty, which a test can assert
    // on. With a prefix such as prlimit, that program is the one started and the host becomes its
    // argument.
    explicit Host(std::vector<std::string> prefix = {}) {
        std::vector<std::string> argv = std::move(prefix);
        argv.insert(argv.end(), {kBin + "/kestrune-host", "--port", "0", "--approve-all"});
        process = std::make_unique<ChildProcess>(argv, "", true);
        while (auto line = process->readLine(10s)) {
            if (line->rfind("KESTRUNE_PORT=", 0) == 0) port = line->substr(14);
            if (line->rfind("KESTRUNE_KEY=", 0) == 0) key = line->substr(13);
            if (!port.empty() && !key.empty()) break;
        }
    }
    std::unique_ptr<ChildProcess> process;
    std::string port;
    std::string key;
};

// Returns the first line that contains the needle and drops the lines before it, so a later call
// cannot find them. The timeout covers the whole wait: each read gets only what is left, so a
// program that keeps printing other lines cannot extend it.
std::optional<std::string> waitLine(ChildProcess& process, const std::string& needle,
                                    std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = process.readLine(left);
        if (!line) return std::nullopt;
        if (line->find(needle) != std::string::npos) return line;
    }
    return std::nullopt;
}

// A file of `size` bytes whose content depends on the position (a shifted chunk is caught).
void writePattern(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t offset = 0; offset < size; offset += block.size()) {
        // The value follows the absolute offset, and offset >> 20 adds the number of the 1 MiB
        // block. Bytes 0, 1 and 2 of a file are 0, 18 and 37 (131 / 7 and 262 / 7 rounded down).
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((offset + i) * 131 / 7 + (offset >> 20));
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - offset)));
    }
}

bool sameContent(const fs::path& a, const fs::path& b) {
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    std::vector<char> x(1 << 20);
    std::vector<char> y(1 << 20);
    while (left && right) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        // Only the first gcount bytes count, since a short last read leaves older bytes behind
        // them in the buffers. A 4 MiB file takes four full reads and a fifth of 0 bytes on both
        // sides, which compares equal and ends the loop.
        if (left.gcount() != right.gcount() || !std::equal(x.begin(), x.begin() + left.gcount(), y.begin()))
            return false;
    }
    return true;
}

class FileTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home.path() / "Downloads");
        fs::create_directories(work);
    }
    std::unique_ptr<ChildProcess> phone(const Host& host, std::vector<std::string> extra) {
        std::vector<std::string> argv = {kBin + "/kestrune-peer", "--connect", "127.0.0.1:" + host.port, "--key",
                                         host.key, "--hello", "Pixel 8"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(argv);
    }
    std::vector<std::string> folderNames() {
        std::vector<std::string> names;
        // The folder may not exist yet, and directory_iterator would throw on it; a missing folder
        // counts as empty.
        if (fs::exists(varno))
            for (const auto& entry : fs::directory_iterator(varno)) names.push_back(entry.path().filename().string());
        return names;
    }
    // Polls (bounded) until the downloads folder holds nothing.
    bool folderEmpties() {
        for (int i = 0; i < 200; ++i) {
            if (folderNames().empty()) return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

    testing::TempHome home;
    fs::path varno = home.path() / "Downloads" / "Varno";
    fs::path work = home.path() / "work";
};

TEST_F(FileTransfer, PhoneFilesArriveWholeWithProgressEveryTwoMebibytes) {
    Host host;
    ASSERT_FALSE(host.port.empty());
    struct Case {
        std::size_t size;
        std::vector<int64_t> progress;
    };
    // One byte stays below the 2 MiB step and must give no progress message. 4 MiB lands exactly
    // on the second step, so 4194304 is expected as a report of its own.
    for (const Case& c : {Case{1, {}}, Case{4194304, {2097152, 4194304}}}) {
        const fs::path source = work / ("file-" + std::to_string(c.size) + ".bin");
        writePattern(source, c.size);
        auto peer = phone(host, {"--send-file", source.string(), "--seconds", "20"});
        std::vector<int64_t> progress;
        std::optional<std::string> done;
        while (auto line = peer->readLine(20s)) {
            if (line->find("\"transferProgress\"") != std::string::npos) {
                auto at = line->find("\"bytes\":");
                progress.push_back(std::stoll(line->substr(at + 8)));
            }
            // A cancel ends the loop too, so a refused transfer fails on the savedPath check and
            // prints its line instead of waiting for the read to time out.
            if (line->find("\"transferDone\"") != std::string::npos || line->find("\"transferCancel\"") != std::string::npos) {
                done = *line;
                break;
            }
        }
        ASSERT_TRUE(done) << c.size;
        const fs::path saved = varno / source.filename();
        EXPECT_NE(done->find("\"savedPath\":\"" + saved.string() + "\""), std::string::npos) << *done;
        EXPECT_EQ(progress, c.progress);
        EXPECT_TRUE(sameContent(source, saved)) << c.size;
        peer->stop();
    }
}

TEST_F(FileTransfer, SixHundredMebibytesArriveWhole) {
    Host host;
    const fs::path source = work / "large.bin";
    writePattern(source, 600u << 20);
    const auto started = std::chrono::steady_clock::now();
    auto peer = phone(host, {"--send-file", source.string(), "--seconds", "200"});
    auto done = waitLine(*peer, "\"transferDone\"", 240s);
    ASSERT_TRUE(done);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("600 MiB phone to desktop in %.1f s (%.0f MiB/s)\n", seconds, 600 / seconds);
    EXPECT_TRUE(sameContent(source, varno / "large.bin"));
    peer->stop();
    fs::remove(varno / "large.bin");
}

TEST_F(FileTransfer, PhoneCancellingMidwayLeavesNoPartialFile) {
    Host host;
    const fs::path source = work / "cancelled.bin";
    writePattern(source, 8u << 20);
    auto peer = phone(host, {"--send-file", source.string(), "--cancel-after", "1048576", "--seconds", "5"});
    // Shows that the cancel point, 1 MiB of 8, was reached. Without this wait an empty folder
    // could just mean that nothing had been sent yet.
    ASSERT_TRUE(waitLine(*peer, "peer: sent 1048576 bytes"));
    EXPECT_TRUE(folderEmpties());
}

TEST_F(FileTransfer, AFullDiskEndsWithWriteFailedAndNoPartialFile) {
    // A file size limit of 2 MiB on the host: its writes past that fail as on a full disk.
    Host host({"prlimit", "--fsize=2097152", "--"});
    ASSERT_FALSE(host.port.empty());
    const fs::path source = work / "toobig.bin";
    writePattern(source, 6u << 20);
    auto peer = phone(host, {"--send-file", source.string(), "--seconds", "10"});
    auto cancel = waitLine(*peer, "\"transferCancel\"");
    ASSERT_TRUE(cancel);
    EXPECT_NE(cancel->find("\"reason\":\"writeFailed\""), std::string::npos) << *cancel;
    EXPECT_TRUE(folderEmpties());
}

TEST_F(FileTransfer, DesktopSendsAFileToThePhone) {
    Host host;
    // Sent before a phone is started. The file does not exist either, yet the answer must be about
    // the phone.
    host.process->writeInput("send " + (work / "nothing-yet").string() + "\n");
    ASSERT_TRUE(waitLine(*host.process, "No phone connected"));

    const fs::path source = work / "holiday photo.jpg";
    writePattern(source, (5u << 20) + 12345);
    const fs::path inbox = home.path() / "phone";
    fs::create_directories(inbox);
    auto peer = phone(host, {"--receive-dir", inbox.string(), "--seconds", "30"});
    // A session state shows that the phone's session is under way; a send issued earlier could
    // still be answered with "No phone connected".
    ASSERT_TRUE(waitLine(*peer, "\"sessionState\""));
    host.process->writeInput("send " + source.string() + "\n");
    ASSERT_TRUE(waitLine(*host.process, "transfer 1: sending " + source.string()));
    auto begin = waitLine(*peer, "\"transferBegin\"");
    ASSERT_TRUE(begin);
    EXPECT_NE(begin->find("\"mime\":\"image/jpeg\""), std::string::npos) << *begin;
    EXPECT_NE(begin->find("\"destination\":\"downloads\""), std::string::npos) << *begin;
    ASSERT_TRUE(waitLine(*peer, "peer: received 1 "));
    EXPECT_TRUE(sameContent(source, inbox / source.filename()));
    // The test never gives the host the inbox path, so this line shows that the path came back
    // from the phone.
    EXPECT_TRUE(waitLine(*host.process, "transfer 1: Sent to phone: " + (inbox / source.filename()).string()));
}

}  // namespace
}  // namespace kestrune
