// The file receiver against a real folder: the transfer rules, the replies, the names it picks and what
// it refuses to touch.
#include "core/Files/FileNameRules.h"
#include "core/Files/FileReceiver.h"
#include "platform/Crypto/Base64.h"
#include "platform/Storage/XdgUserDirs.h"
#include "tests/fixtures/env/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <fstream>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives a FileReceiver through begin, chunk, cancel and stop against a folder under /tmp, and
// checks the messages it passes to its reply callback and the files left on disk. The fixture
// stores replies and log lines under one mutex; tests read replies in order with next() and call
// settle() before checking something that no reply announces. A transfer opens with a begin giving
// id, name and size, is filled by base64 chunks numbered from 0, and ends in a TransferDone or a
// TransferCancel, or silently on a remote cancel or stop. The last tests call the folder lookup
// and the name rules directly, without a receiver.
std::string chunkText(std::size_t length, uint8_t fill) {
    std::vector<uint8_t> bytes(length, fill);
    return base64::encode(bytes);
}

class Receiver : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrune-rx-XXXXXX";
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        base = mkdtemp(pattern);
        // Neither level is created here: the receiver has to make both Downloads and Varno itself
        // when the first transfer begins.
        root = base / "Downloads" / "Varno";
        make(60.0);
    }
    void TearDown() override {
        // Dropped by hand because members are destroyed in reverse order: the mutex, the condition
        // variable and the vectors its callbacks use would otherwise go before the receiver does.
        receiver.reset();
        fs::remove_all(base);
    }
    // Replaces the receiver, so a test can ask for a shorter silence limit. Replies and the read
    // position carry over from the previous one.
    void make(double inactivity) {
        FileReceiver::Options options;
        options.downloadsRoot = root;
        options.inactivitySeconds = inactivity;
        // Runs on the receiver's queue while the test thread waits in next(), hence the lock
        // around the vector.
        options.reply = [this](const Message& message) {
            std::lock_guard lock(mutex);
            replies.push_back(message);
            changed.notify_all();
        };
        options.log = [this](std::string_view line) {
            std::lock_guard lock(mutex);
            logs.emplace_back(line);
        };
        receiver = FileReceiver::create(std::move(options));
    }
    // The next reply, in order.
    std::optional<Message> next(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        // False only when the time runs out with nothing unread, so an empty result also serves to
        // assert that no reply came. Read replies stay in the vector and only the index moves,
        // which keeps replies.size() the total ever sent.
        if (!changed.wait_for(lock, timeout, [&] { return taken < replies.size(); })) return std::nullopt;
        return replies[taken++];
    }
    // Waits for everything posted so far to run.
    void settle() { (void)receiver->has(-1); }
    // A missing root gives the same empty list as an emptied one. The names are sorted because
    // directory iteration has no defined order.
    std::vector<std::string> folder() {
        std::vector<std::string> names;
        if (fs::exists(root))
            for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Sends a file of `size` bytes as one chunk; the reply that follows.
    std::optional<Message> sendWhole(int64_t id, const std::string& name, std::size_t size) {
        receiver->begin(id, name, static_cast<int64_t>(size), std::nullopt, "downloads");
        // The chunk is sent without waiting for the begin to be accepted. Were the begin refused,
        // next() would return that refusal and the chunk would leave an "unknownTransfer" reply
        // behind it.
        receiver->chunk(id, 0, chunkText(size, 'a'));
        return next();
    }

    fs::path base;
    fs::path root;
    std::shared_ptr<FileReceiver> receiver;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Message> replies;
    // Index of the first reply next() has not returned yet; guarded by the mutex like the vector.
    std::size_t taken = 0;
    std::vector<std::string> logs;
};

TEST_F(Receiver, OneByteInOneChunkIsDoneWithoutProgress) {
    auto reply = sendWhole(7, "note.txt", 1);
    ASSERT_TRUE(reply);
    const auto* done = std::get_if<msg::TransferDone>(&*reply);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->id, 7);
    EXPECT_EQ(done->savedPath, (root / "note.txt").string());
    std::ifstream file(root / "note.txt");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(text, "a");
    // Lets a surplus reply arrive before the count; the total includes the one already read, so 1
    // means that TransferDone was all.
    settle();
    EXPECT_EQ(replies.size(), 1u);
    EXPECT_EQ(logs.front(), "transfer 7 begin: note.txt 1B (?)");
}

TEST_F(Receiver, FourMebibytesReportProgressEveryTwoThenDone) {
    receiver->begin(1, "big.bin", 4194304, std::string("application/octet-stream"), std::nullopt);
    const std::string piece = chunkText(262144, 0x5A);
    // 16 chunks of 262144 bytes make 4194304. The 8th brings the total to 2097152 and the first
    // progress; the 16th gives the second progress and then the done, in that order.
    for (int seq = 0; seq < 16; ++seq) receiver->chunk(1, seq, piece);
    EXPECT_EQ(next(), Message(msg::TransferProgress{1, 2097152}));
    EXPECT_EQ(next(), Message(msg::TransferProgress{1, 4194304}));
    EXPECT_EQ(next(), Message(msg::TransferDone{1, (root / "big.bin").string()}));
    EXPECT_EQ(fs::file_size(root / "big.bin"), 4194304u);
}

TEST_F(Receiver, ChunksPiledUpBeyondTheBoundHoldTheSenderUntilWritten) {
    // The first reply blocks the receiver's queue, so the chunks handed over meanwhile pile up.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> blocked;
    FileReceiver::Options options;
    options.downloadsRoot = root;
    // A once_flag can be neither copied nor moved, so it sits behind a shared_ptr to let the
    // lambda be stored in the options. Only the first reply may block: a second set_value on the
    // same promise would throw.
    options.reply = [&, once = std::make_shared<std::once_flag>()](const Message&) {
        std::call_once(*once, [&] {
            blocked.set_value();
            released.wait();
        });
    };
    auto held = FileReceiver::create(std::move(options));
    held->begin(1, "x", 0, std::nullopt, std::nullopt);  // refused: "empty"
    // Without this wait the queue might still be free, and chunks could be worked off before they
    // pile up.
    blocked.get_future().wait();
    const std::string piece = chunkText(262144, 1);
    std::size_t handed = 0;
    int drainedCalls = 0;
    std::promise<void> drained;
    auto onDrained = [&] {
        ++drainedCalls;
        drained.set_value();
    };
    // The size counted is that of the base64 text, not of the raw bytes. The loop runs while the
    // total is at or below the bound and expects no hold each time, so holding starts only
    // strictly above it.
    while (handed <= FileReceiver::maxBacklogBytes) {
        EXPECT_FALSE(held->holdWhileBacklogged(onDrained));
        // Transfer 1 was refused, so these chunks belong to no transfer, yet they count towards
        // the backlog until the queue has dealt with them.
        held->chunk(1, 0, piece);
        handed += piece.size();
    }
    // True means the sender must pause and that the callback will run once the backlog has
    // drained.
    EXPECT_TRUE(held->holdWhileBacklogged(onDrained));
    EXPECT_FALSE(held->holdWhileBacklogged(onDrained));  // one hold at a time
    release.set_value();
    EXPECT_EQ(drained.get_future().wait_for(5s), std::future_status::ready);
    (void)held->has(-1);
    EXPECT_EQ(drainedCalls, 1);
    EXPECT_FALSE(held->holdWhileBacklogged(onDrained));
}

TEST_F(Receiver, RefusesBeforeAnyFileExists) {
    struct Case {
        int64_t size;
        const char* reason;
    };
    for (const Case& c : {Case{0, "empty"}, Case{-5, "empty"}, Case{2147483649, "tooLarge"}}) {
        receiver->begin(3, "x", c.size, std::nullopt, std::nullopt);
        EXPECT_EQ(next(), Message(msg::TransferCancel{3, std::string(c.reason)})) << c.size;
    }
    // Checked before the accepted begin below, because an accepted begin creates its file at once.
    EXPECT_TRUE(folder().empty());
    // The limit is inclusive: 2147483648 bytes (2 GiB) is accepted, one byte more was "tooLarge"
    // above. Only the size is announced here; no data follows.
    receiver->begin(4, "largest", 2147483648, std::nullopt, std::nullopt);
    EXPECT_TRUE(receiver->has(4));
}

TEST_F(Receiver, BrokenChunksFailAndDeleteThePartialFile) {
    struct Case {
        int64_t seq;
        std::string b64;
        const char* reason;
    };
    // Each case breaks one rule for a transfer of 10 announced bytes: the first chunk must be
    // number 0, must decode to at least one byte, and must not go past the size, as 11 bytes
    // would.
    const std::vector<Case> cases = {
        {1, chunkText(10, 'b'), "outOfOrder"},
        {0, "", "badChunk"},
        {0, "not base64!", "badChunk"},
        {0, chunkText(11, 'b'), "overflow"},
    };
    for (const auto& c : cases) {
        receiver->begin(9, "part.bin", 10, std::nullopt, std::nullopt);
        receiver->chunk(9, c.seq, c.b64);
        EXPECT_EQ(next(), Message(msg::TransferCancel{9, std::string(c.reason)})) << c.reason;
        // There is no settle() before this check, so the receiver has to delete the partial file
        // before it sends the cancel, not after.
        EXPECT_TRUE(folder().empty()) << c.reason;
        // The transfer is gone: a chunk that would have fitted is unknown now.
        receiver->chunk(9, 0, chunkText(10, 'b'));
        EXPECT_EQ(next(), Message(msg::TransferCancel{9, std::string("unknownTransfer")}));
    }
}

TEST_F(Receiver, DuplicateBeginLeavesTheFirstTransferAlone) {
    receiver->begin(2, "one.txt", 4, std::nullopt, std::nullopt);
    receiver->begin(2, "two.txt", 4, std::nullopt, std::nullopt);
    EXPECT_EQ(next(), Message(msg::TransferCancel{2, std::string("duplicateTransfer")}));
    // Number 0 and all 4 bytes still fit, which shows that the refused begin changed neither the
    // first transfer's position nor its name.
    receiver->chunk(2, 0, chunkText(4, 'c'));
    EXPECT_EQ(next(), Message(msg::TransferDone{2, (root / "one.txt").string()}));
    EXPECT_EQ(folder(), std::vector<std::string>{"one.txt"});
}

TEST_F(Receiver, SilenceTimesOutAndPhoneCancelAndStopDeleteQuietly) {
    make(0.2);
    receiver->begin(5, "slow.bin", 100, std::nullopt, std::nullopt);
    // 10 of 100 bytes leave the transfer open, so only the silence limit of 0.2 seconds can end
    // it.
    receiver->chunk(5, 0, chunkText(10, 'd'));
    EXPECT_EQ(next(), Message(msg::TransferCancel{5, std::string("timeout")}));
    EXPECT_TRUE(folder().empty());

    receiver->begin(6, "a.bin", 100, std::nullopt, std::nullopt);
    receiver->begin(8, "b.bin", 100, std::nullopt, std::nullopt);
    receiver->chunk(6, 0, chunkText(10, 'd'));
    receiver->remoteCancel(6, std::string("user"));
    // A remote cancel sends no reply to wait for. The b.bin found next has received no chunk: the
    // file exists under its final name from the begin on.
    settle();
    EXPECT_EQ(folder(), std::vector<std::string>{"b.bin"});
    receiver->stop();
    settle();
    EXPECT_TRUE(folder().empty());
    // Waits longer than the 0.2 second silence limit, so a timer left running by a cancelled or
    // stopped transfer would show up as a "timeout" reply.
    EXPECT_FALSE(next(300ms)) << "cancel and stop reply nothing";
}

// What the phone calls a file and what is saved in the folder.
TEST_F(Receiver, NamesStayInsideTheFolder) {
    struct Case {
        std::string name;
        std::string saved;
    };
    const std::string longName(300, 'n');
    // Only the part after the last slash counts. Colons and control characters become "_", as does
    // a leading dot, and a name with nothing usable left becomes "file-" and the transfer id, here
    // 3. The 300-byte name is cut to 200 characters.
    const std::vector<Case> cases = {
        {"../../x", "x"},
        {"/etc/passwd", "passwd"},
        {"a/b", "b"},
        {"a:b.txt", "a_b.txt"},
        {"line\nbreak.txt", "line_break.txt"},
        {"esc\x1b[31m.txt", "esc_[31m.txt"},
        {".bashrc", "_bashrc"},
        {"  \t ", "file-3"},
        {"..", "file-3"},
        {longName, std::string(200, 'n')},
    };
    for (const auto& c : cases) {
        // Two cases end up as "file-3"; without an empty folder the second would be saved under a
        // numbered name.
        fs::remove_all(root);
        auto reply = sendWhole(3, c.name, 1);
        ASSERT_TRUE(reply);
        const auto* done = std::get_if<msg::TransferDone>(&*reply);
        ASSERT_NE(done, nullptr) << c.name;
        EXPECT_EQ(done->savedPath, (root / c.saved).string()) << c.name;
        EXPECT_EQ(folder(), std::vector<std::string>{c.saved}) << c.name;
    }
    // From the root, "../../x" leads to x directly under base; the line above that covers a climb
    // of one level.
    EXPECT_FALSE(fs::exists(base / "Downloads" / "x"));
    EXPECT_FALSE(fs::exists(base / "x"));
}

TEST_F(Receiver, SameNameTwiceAndPlantedLinksGetNamesOfTheirOwn) {
    ASSERT_EQ(std::get<msg::TransferDone>(*sendWhole(1, "photo.jpg", 2)).savedPath, (root / "photo.jpg").string());
    ASSERT_EQ(std::get<msg::TransferDone>(*sendWhole(2, "photo.jpg", 2)).savedPath, (root / "photo 2.jpg").string());

    // A link planted in the folder, to a file outside it and to a place where no file is yet.
    const fs::path outside = base / "outside.txt";
    std::ofstream(outside) << "keep";
    fs::create_symlink(outside, root / "report.txt");
    // The link's target does not exist, so a check that follows links would call the name free and
    // writing would create the file outside. The link itself has to count as taken.
    fs::create_symlink(base / "created-outside.txt", root / "dangling.txt");
    EXPECT_EQ(std::get<msg::TransferDone>(*sendWhole(3, "report.txt", 3)).savedPath,
              (root / "report 2.txt").string());
    EXPECT_EQ(std::get<msg::TransferDone>(*sendWhole(4, "dangling.txt", 3)).savedPath,
              (root / "dangling 2.txt").string());
    // A name at the file system's limit twice: the second copy has no room for " 2" and is cut instead.
    const std::string longest(255, 'L');
    EXPECT_EQ(std::get<msg::TransferDone>(*sendWhole(5, longest, 1)).savedPath, (root / longest).string());
    EXPECT_EQ(std::get<msg::TransferDone>(*sendWhole(6, longest, 1)).savedPath,
              (root / std::string(200, 'L')).string());
    // The cut name is now taken too, and with 200 bytes it has room for the usual number.
    EXPECT_EQ(std::get<msg::TransferDone>(*sendWhole(7, longest, 1)).savedPath,
              (root / (std::string(200, 'L') + " 2")).string());

    std::ifstream file(outside);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(text, "keep");
    EXPECT_FALSE(fs::exists(base / "created-outside.txt"));
}

TEST_F(Receiver, AFolderThatCannotBeMadeFailsToOpen) {
    // Only the parent is made, so that a plain file can take the place of the folder itself.
    fs::create_directories(root.parent_path());
    std::ofstream(root) << "a file where the folder should be";
    receiver->begin(1, "x", 1, std::nullopt, std::nullopt);
    EXPECT_EQ(next(), Message(msg::TransferCancel{1, std::string("openFailed")}));
}

// Where the phone's files go: the download folder xdg-user-dirs names, else ~/Downloads, else home.
TEST(DownloadsFolder, FollowsTheUserDirsFileThenFallsBack) {
    struct Case {
        const char* text;
        std::optional<fs::path> folder;
    };
    const fs::path home = "/home/ana";
    const std::vector<Case> cases = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
         home / "Téléchargements"},
        {"XDG_DOWNLOAD_DIR=\"/srv/incoming\"", fs::path("/srv/incoming")},
        {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n", home / "My \"Files\""},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},  // what xdg-user-dirs writes for a disabled folder
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
        {"# XDG_DOWNLOAD_DIR=\"/srv/x\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", std::nullopt},
    };
    // The key is passed without its XDG_ prefix and _DIR suffix. A value counts only if it is
    // quoted and is either absolute or below "$HOME/"; home itself, a relative path, a longer
    // variable name such as $HOMEWORK and a commented-out line all give nothing.
    for (const auto& c : cases) EXPECT_EQ(xdg::userDirFrom(c.text, "DOWNLOAD", home), c.folder) << c.text;

    testing::TempHome temp;
    EXPECT_EQ(FileReceiver::defaultDownloadsRoot(), temp.path() / "Varno") << "no Downloads folder: home";
    fs::create_directories(temp.path() / "Downloads");
    EXPECT_EQ(FileReceiver::defaultDownloadsRoot(), temp.path() / "Downloads" / "Varno");
    // Each step adds a source that outranks the previous one. The Downloads folder still exists
    // here, but the configured Incoming wins although this test never creates it.
    fs::create_directories(temp.configHome());
    std::ofstream(temp.configHome() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n";
    EXPECT_EQ(FileReceiver::defaultDownloadsRoot(), temp.path() / "Incoming" / "Varno");
}

TEST(FileNameRules, CutsLongNamesToWholeCharactersThatFit) {
    // 300 bytes of a two-code-point character (e + combining acute): 200 characters would be 600 bytes,
    // more than a file name may hold.
    std::string accented;
    for (int i = 0; i < 100; ++i) accented += "e\xCC\x81";
    const std::string cut = FileNameRules::sanitized(accented, "f");
    // Each character takes 3 bytes, so 240 bytes hold 80 of them and the cut falls after an
    // accent, never between a letter and its accent.
    EXPECT_EQ(cut, accented.substr(0, 240));
    std::string emoji;
    for (int i = 0; i < 70; ++i) emoji += "\xF0\x9F\x98\x80";
    // 70 emoji of 4 bytes are 280 bytes; 60 whole ones fill the 240.
    EXPECT_EQ(FileNameRules::sanitized(emoji, "f").size(), 240u);
    EXPECT_EQ(FileNameRules::sanitized(std::string(255, 'a'), "f").size(), 255u) << "under 256 bytes: whole";
}

TEST(FileNameRules, UniquifiedCountsUpThenFallsBackToTheTime) {
    std::set<std::string> taken = {"a.tar.gz", "a.tar 2.gz", "README"};
    auto exists = [&](const std::string& name) { return taken.contains(name); };
    EXPECT_EQ(FileNameRules::uniquified("new.txt", exists, 0), "new.txt");
    // The number goes before the last extension only, so the stem is "a.tar"; " 2" is taken, which
    // leads to " 3".
    EXPECT_EQ(FileNameRules::uniquified("a.tar.gz", exists, 0), "a.tar 3.gz");
    EXPECT_EQ(FileNameRules::uniquified("README", exists, 0), "README 2");
    // With every name reported as taken the counting has to stop at some point. The result then
    // carries the given time and is returned even though this check would call it taken too; a
    // name without an extension gets ".bin".
    auto all = [](const std::string&) { return true; };
    EXPECT_EQ(FileNameRules::uniquified("x.png", all, 1700000000), "x-1700000000.png");
    EXPECT_EQ(FileNameRules::uniquified("x", all, 1700000000), "x-1700000000.bin");
}

}  // namespace
}  // namespace kestrune
