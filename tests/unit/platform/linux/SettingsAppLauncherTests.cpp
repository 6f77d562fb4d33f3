#include "platform/linux/Permissions/SettingsAppLauncher.h"
#include "tests/fixtures/env/PollUntil.h"
#include "tests/fixtures/env/ScopedVariable.h"
#include "tests/fixtures/env/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Desktop entries in a private data folder only; GIO reads the folders at its first use, which is
// inside this test.
TEST(SettingsAppLauncher, OpensThePreferredInstalledSettingsAppAndNothingElse) {
    testing::TempHome home;
    const fs::path applications = home.dataHome() / "applications";
    fs::create_directories(applications);
    const fs::path systemData = home.path() / "system-data";
    fs::create_directories(systemData);
    testing::ScopedVariable dataDirs("XDG_DATA_DIRS", systemData.string());

    const fs::path marker = home.path() / "opened";
    auto install = [&](const std::string& id, const std::string& exec) {
        std::ofstream(applications / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << exec << "\n";
    };
    // Two display settings apps: the one earlier in the order wins.
    install("xfce-display-settings", "touch " + (home.path() / "wrong").string());
    install("kcm_kscreen", "touch " + marker.string());
    install("nm-connection-editor", "/nonexistent/program");  // not runnable: not installed

    EXPECT_EQ(SettingsAppLauncher::installed(SettingsPane::screen), "kcm_kscreen");
    EXPECT_EQ(SettingsAppLauncher::installed(SettingsPane::accessibility), std::nullopt);
    EXPECT_EQ(SettingsAppLauncher::installed(SettingsPane::localNetwork), std::nullopt);

    EXPECT_FALSE(SettingsAppLauncher::open(SettingsPane::accessibility));
    EXPECT_FALSE(SettingsAppLauncher::open(SettingsPane::localNetwork));
    ASSERT_TRUE(SettingsAppLauncher::open(SettingsPane::screen));
    EXPECT_TRUE(testing::pollUntil([&] { return fs::exists(marker); }));
    EXPECT_FALSE(fs::exists(home.path() / "wrong"));
}

}  // namespace
}  // namespace kestrune
