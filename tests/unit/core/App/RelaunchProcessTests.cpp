#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/PollUntil.h"
#include "tests/fixtures/env/ScopedVariable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// The relaunched instance is an orphan once the first has gone: this process adopts it, so the test
// can reap it.
struct RelaunchProcess : ::testing::TestWithParam<const char*> {
    void SetUp() override {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        char pattern[] = "/tmp/kestrune-relaunch-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

TEST_P(RelaunchProcess, TheNewInstanceStartsOnlyOnceTheOldProcessHasGone) {
    // The program runs from a folder whose name would break any command line built from it.
    const fs::path programDir = folder / GetParam();
    fs::create_directories(programDir);
    const fs::path program = programDir / "relauncher";
    fs::copy_file(fs::path(KESTRUNE_BIN_DIR) / "kestrune-relauncher", program);
    const fs::path records = folder / "records";
    fs::create_directories(records);
    testing::ScopedVariable dir("KESTRUNE_RELAUNCH_DIR", records.string());

    testing::ChildProcess first({program.string(), "--linger-ms", "1000"});
    ASSERT_EQ(first.readLine(std::chrono::seconds(10)), "relaunching");
    const int firstPid = first.pid();
    ASSERT_EQ(first.waitExit(std::chrono::seconds(10)), 0);

    std::string record;
    ASSERT_TRUE(testing::pollUntil([&] {
        std::ifstream in(records / "second");
        return std::getline(in, record) && !record.empty();
    })) << "no new instance";
    std::istringstream fields(record);
    int secondPid = 0;
    std::string firstState, executable;
    fields >> secondPid >> firstState;
    std::getline(fields >> std::ws, executable);
    EXPECT_NE(secondPid, firstPid);
    EXPECT_EQ(firstState, "gone") << "the new instance started while the old process still existed";
    EXPECT_EQ(fs::path(executable), program);
    EXPECT_FALSE(fs::exists("injected") || fs::exists(programDir / "injected")) << "a path became a command";

    // The waiting shell became the new instance (exec); it is reaped here once it ends.
    int status = -1;
    EXPECT_TRUE(testing::pollUntil([&] { return waitpid(secondPid, &status, WNOHANG) == secondPid; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, RelaunchProcess,
                         ::testing::Values("plain", "with space", "quote\" $(touch injected) `id`; '"),
                         [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace kestrune
