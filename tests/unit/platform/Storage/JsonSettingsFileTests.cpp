/*
 * Exercises the settings file from first write to reread: each change goes to disk at once, and a
 * second instance on the same path shows what was really stored. Broken files and failed writes
 * must leave a usable store and a log line. Later tests cover several writers on one instance, the
 * shared instance for each file, and how stored values read as booleans. A temporary home keeps
 * the files apart from the user's own.
 */
#include "platform/Storage/JsonSettingsFile.h"
#include "tests/fixtures/env/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Creates the parent folders first, since an ofstream would not and would fail silently.
void writeText(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Collects log lines for a test. The hook keeps a pointer to this object, so it must outlive the
// settings that use it and must not be moved.
struct LogLines {
    std::vector<std::string> lines;
    LogHook hook() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

TEST(JsonSettingsFile, DefaultPathFollowsXdgConfigHome) {
    testing::TempHome home;
    EXPECT_EQ(JsonSettingsFile::defaultPath(), home.configHome() / "kestrune" / "settings.json");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    // A relative XDG_CONFIG_HOME is passed over, and the path falls back to .config in the home
    // folder.
    EXPECT_EQ(JsonSettingsFile::defaultPath(), home.path() / ".config" / "kestrune" / "settings.json");
}

TEST(JsonSettingsFile, ValuesSurviveARestartWithTheirShapes) {
    testing::TempHome home;
    fs::path path = JsonSettingsFile::defaultPath();
    {
        JsonSettingsFile settings(path);
        EXPECT_FALSE(fs::exists(path));  // nothing written until something changes
        EXPECT_TRUE(settings.setBool("kestrune.sharing.keepAwake", false));
        EXPECT_TRUE(settings.setData("kestrune.pairedDevices.v1", R"({"devices":[]})"));
        EXPECT_TRUE(settings.setString("relay.url", "wss://relay.example"));
        EXPECT_TRUE(settings.setValue("gone", 3));
        EXPECT_TRUE(settings.removeValue("gone"));
    }
    // A fresh instance has only the file to go by, so the values below prove what was saved, not
    // what the first one remembered.
    JsonSettingsFile again(path);
    // Compared as JSON, so a false that came back as the number 0 or as text would fail.
    EXPECT_EQ(again.value("kestrune.sharing.keepAwake"), nlohmann::json(false));
    EXPECT_EQ(again.data("kestrune.pairedDevices.v1"), R"({"devices":[]})");
    EXPECT_EQ(again.string("relay.url"), "wss://relay.example");
    EXPECT_FALSE(again.hasValue("gone"));

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Only the settings file is left: no temporary files behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(JsonSettingsFile, UnreadableFileGivesEmptySettingsAndOneLogLine) {
    // Cut off in the middle of a value, valid JSON but not an object, bytes that are not UTF-8,
    // and an empty file: each counts as unreadable.
    const std::string_view corrupt[] = {"{\"kestrune.sharing.keepAwake\": fal", "[1,2,3]", "\xff\xfe garbage", ""};
    for (auto text : corrupt) {
        testing::TempHome home;
        fs::path path = JsonSettingsFile::defaultPath();
        writeText(path, text);
        LogLines log;
        JsonSettingsFile settings(path, log.hook());
        EXPECT_FALSE(settings.hasValue("kestrune.sharing.keepAwake"));
        ASSERT_EQ(log.lines.size(), 1u) << text;
        // rfind() with position 0 matches only at the start of the line, so this is a prefix
        // check. The reason in brackets is left open.
        EXPECT_EQ(log.lines[0].rfind("settings: unreadable file " + path.string() + " (", 0), 0u) << log.lines[0];
        EXPECT_NE(log.lines[0].find("); starting empty"), std::string::npos);
        // The next change replaces the broken file with a good one.
        EXPECT_TRUE(settings.setBool("a", true));
        // Comparing the whole document shows that nothing of the broken text survives beside the
        // new key.
        EXPECT_EQ(nlohmann::json::parse(readText(path)), nlohmann::json({{"a", true}}));
    }
}

TEST(JsonSettingsFile, FailedWriteIsReportedAndLoggedAndTheValueHoldsForThisRun) {
    testing::TempHome home;
    // A file where the settings folder should be: nothing can be written there, even by root.
    writeText(home.path() / "blocked", "");
    fs::path path = home.path() / "blocked" / "settings.json";
    LogLines log;
    JsonSettingsFile settings(path, log.hook());
    ASSERT_EQ(log.lines.size(), 1u);  // unreadable folder
    EXPECT_FALSE(settings.setBool("k", true));
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1].rfind("settings: save failed (", 0), 0u) << log.lines[1];
    // The failed save does not undo the change in memory, so the caller sees false from setBool()
    // and yet reads true here.
    EXPECT_TRUE(settings.boolValue("k"));
}

TEST(JsonSettingsFile, ConcurrentWritersLoseNoKey) {
    testing::TempHome home;
    fs::path path = JsonSettingsFile::defaultPath();
    {
        JsonSettingsFile settings(path);
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&settings, t] {
                // 4 threads write 20 keys each, named by thread and index, so no two writes share
                // a key and all 80 must be found in the file.
                for (int i = 0; i < 20; ++i) settings.setValue("k" + std::to_string(t) + "." + std::to_string(i), i);
            });
        for (auto& w : writers) w.join();
    }
    JsonSettingsFile again(path);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 20; ++i) EXPECT_EQ(again.value("k" + std::to_string(t) + "." + std::to_string(i)), i);
}

// Text is read by its start: leading blanks, a sign and zeros are skipped, so " 7", "+1" and "001"
// are true, while "000" has nothing left and is false. Numbers are true unless zero, even 0.5, and
// null and arrays are false.
TEST(SettingsStore, BooleanReadingOfValues) {
    const std::pair<nlohmann::json, bool> table[] = {
        {true, true},   {false, false}, {1, true},       {0, false},     {-2, true},      {0.0, false},
        {0.5, true},    {"YES", true},  {"yes", true},   {"true", true}, {"T", true},     {" 7", true},
        {"+1", true},   {"001", true},  {"0", false},    {"no", false},  {"false", false}, {"", false},
        {"000", false}, {nullptr, false}, {nlohmann::json::array({1}), false},
    };
    for (const auto& [value, expected] : table) EXPECT_EQ(SettingsStore::boolReading(value), expected) << value.dump();
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST(JsonSettingsFile, OneSharedInstancePerFileSoWritersDoNotOverwriteEachOther) {
    testing::TempHome home;
    auto a = JsonSettingsFile::shared(JsonSettingsFile::defaultPath());
    // The extra "." spells the same file differently; it must still lead to the same instance.
    auto b = JsonSettingsFile::shared(home.configHome() / "kestrune" / "." / "settings.json");
    EXPECT_EQ(a, b);
    a->setBool("kestrune.sharing.keepAwake", false);
    b->setData("input.held", "{}");
    // Two separate instances would each save their own set of values, and the second save would
    // lose the first key. This reads the file itself to see both.
    JsonSettingsFile reread(JsonSettingsFile::defaultPath());
    EXPECT_TRUE(reread.hasValue("kestrune.sharing.keepAwake"));
    EXPECT_TRUE(reread.hasValue("input.held"));
}

}  // namespace
}  // namespace kestrune
