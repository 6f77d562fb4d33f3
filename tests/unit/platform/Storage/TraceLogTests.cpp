// The trace log file: its line format, a file made for the user alone, whole lines from many threads, and
// the fallback when the usual file is a link, another user's or has a second name.
#include "platform/Storage/TraceLog.h"
#include "tests/fixtures/env/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Binary mode returns the bytes exactly as written.
std::string readAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// Gives each test a usual and a fallback place in a temporary home. Only the parent folders are
// made, so the log has to create the files itself. `home` comes first because both paths are built
// from it.
struct TraceFolder {
    testing::TempHome home;
    fs::path usual = home.path() / "tmp" / "kestrune_trace.txt";
    fs::path fallback = home.path() / "run" / "kestrune_trace.txt";
    TraceFolder() {
        fs::create_directories(usual.parent_path());
        fs::create_directories(fallback.parent_path());
    }
    TraceLog::Options options() const { return {usual, fallback}; }
};

TEST(TraceLog, LineIsUtcSecondsThenTheMessageUnchanged) {
    // The 870 ms show that fractions are cut off, not rounded: the line says 09, not 10.
    const auto time = std::chrono::sys_days{std::chrono::March / 5 / 2026} + std::chrono::hours(14) +
                      std::chrono::minutes(7) + std::chrono::seconds(9) + std::chrono::milliseconds(870);
    EXPECT_EQ(TraceLog::line(time, "didFinishLaunching"), "2026-03-05T14:07:09Z didFinishLaunching\n");
    // A newline inside the message is kept, so one call can fill two lines of the file.
    EXPECT_EQ(TraceLog::line(time, "two\nlines"), "2026-03-05T14:07:09Z two\nlines\n");
}

TEST(TraceLog, FirstLineCreatesAPrivateFileLaterLinesAppend) {
    TraceFolder folder;
    {
        TraceLog log(folder.options());
        log.mark("didFinishLaunching");
        // mark() only hands the line over; flush() waits until it is in the file, so it can be
        // read while the log is still open.
        log.flush();
        const auto content = readAll(folder.usual);
        // The time is the real clock's, so only its shape can be checked.
        EXPECT_TRUE(std::regex_match(content, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ didFinishLaunching\n)")))
            << content;
        struct stat info {};
        ASSERT_EQ(::stat(folder.usual.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Not flushed on purpose: the end of this scope has to write it.
        log.mark("channel: second");
    }  // what was handed over is written before the log goes away
    const auto all = lines(readAll(folder.usual));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[1].find("Z channel: second"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder.fallback));
}

TEST(TraceLog, ConcurrentWritersNeverMixOrLoseLines) {
    TraceFolder folder;
    constexpr int threads = 8;
    constexpr int perThread = 300;
    {
        TraceLog log(folder.options());
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&log, t] {
                for (int i = 0; i < perThread; ++i)
                    log.mark("writer " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(200, 'x'));
            });
        for (auto& writer : writers) writer.join();
    }
    const auto all = lines(readAll(folder.usual));
    // 8 writers with 300 lines each: exactly 2400 lines, none lost and none split.
    ASSERT_EQ(all.size(), static_cast<size_t>(threads * perThread));
    std::vector<int> next(threads, 0);
    // The 200 filler characters make each line long, and the whole line must match, so a piece of
    // another writer's line inside it would show. One digit is enough for writers 0 to 7.
    const std::regex shape(R"(\S+Z writer (\d) line (\d+) x{200})");
    for (const auto& line : all) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        const int writer = std::stoi(match[1]);
        // Each writer's numbers must run 0, 1, 2 and so on, so a lost, repeated or swapped line
        // fails here.
        EXPECT_EQ(std::stoi(match[2]), next[writer]++) << "each writer's lines stay in its order";
    }
}

// What stands at the usual place, and whether the log must go to the fallback instead.
struct Planted {
    const char* name;
    // Puts the obstacle at the usual place. The victim file already exists when this is called.
    std::function<void(const TraceFolder&, const fs::path& victim)> plant;
};

TEST(TraceLog, UnusableFileAtTheUsualPlaceIsLeftAloneAndTheFallbackIsUsed) {
    const std::vector<Planted> cases = {
        {"a symbolic link to another file",
         [](const TraceFolder& f, const fs::path& victim) { fs::create_symlink(victim, f.usual); }},
        {"a dangling symbolic link",
         [](const TraceFolder& f, const fs::path& victim) { fs::create_symlink(victim.string() + ".new", f.usual); }},
        {"a second name of another file",
         [](const TraceFolder& f, const fs::path& victim) { fs::create_hard_link(victim, f.usual); }},
        {"a folder", [](const TraceFolder& f, const fs::path&) { fs::create_directory(f.usual); }},
    };
    for (const auto& planted : cases) {
        SCOPED_TRACE(planted.name);
        TraceFolder folder;
        const fs::path victim = folder.home.path() / "victim.txt";
        std::ofstream(victim) << "precious\n";
        planted.plant(folder, victim);
        {
            // The inner scope ends the log before the files are read, so its line has been written
            // by then.
            TraceLog log(folder.options());
            log.mark("didFinishLaunching");
        }
        EXPECT_EQ(readAll(victim), "precious\n");
        EXPECT_FALSE(fs::exists(victim.string() + ".new"));
        EXPECT_NE(readAll(folder.fallback).find("Z didFinishLaunching\n"), std::string::npos);
    }
}

TEST(TraceLog, FileOfAnotherUserSendsLinesToTheFallback) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    TraceFolder folder;
    std::ofstream(folder.usual) << "someone else's\n";
    // Root could still write to this file, so only a check of its owner can send the line to the
    // fallback.
    ASSERT_EQ(::chown(folder.usual.c_str(), 65534, 65534), 0);
    {
        TraceLog log(folder.options());
        log.mark("didFinishLaunching");
    }
    EXPECT_EQ(readAll(folder.usual), "someone else's\n");
    EXPECT_NE(readAll(folder.fallback).find("Z didFinishLaunching\n"), std::string::npos);
}

TEST(TraceLog, WithoutAUsablePlaceLinesAreDroppedQuietly) {
    TraceFolder folder;
    fs::create_directory(folder.usual);
    // A folder stands at the usual place and the fallback path is empty, so no file can be opened.
    // mark() and flush() must still return normally.
    TraceLog log({folder.usual, {}});
    log.mark("nowhere to go");
    log.flush();
    EXPECT_TRUE(fs::is_empty(folder.usual));
}

}  // namespace
}  // namespace kestrune
