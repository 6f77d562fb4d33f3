/*
 * Checks how desktop entry text becomes an entry with a localised name, and how an index over a
 * folder finds entries by id or window class. The first test parses strings; the second writes a
 * small tree to a temporary folder named after the process id.
 */
#include "platform/linux/Apps/DesktopEntryIndex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kestrune {
namespace {

TEST(DesktopEntryIndexTest, ParsesTheMainGroupWithTheLocalisedName) {
    const std::string text =
        "# comment\n[Desktop Entry]\nType=Application\nName=Files\nName[de]=Dateien\nName[de_AT]=Dateien AT\n"
        "StartupWMClass=Org.Files\n[Desktop Action new]\nName=New Window\n";
    // No name exists for de_DE, so the lookup falls back to the plain language, de. The action
    // group's name must not replace the main one.
    auto entry = DesktopEntryIndex::parse(text, "org.example.Files", "de_DE@euro");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Dateien");
    EXPECT_EQ(entry->startupWmClass, "Org.Files");
    EXPECT_EQ(DesktopEntryIndex::parse(text, "x", "de_AT")->name, "Dateien AT");
    EXPECT_EQ(DesktopEntryIndex::parse(text, "x", "C")->name, "Files");
    EXPECT_FALSE(DesktopEntryIndex::parse("[Desktop Entry]\nType=Link\nName=L\n", "x", ""));
    EXPECT_FALSE(DesktopEntryIndex::parse("[Other]\nName=L\n", "x", ""));
}

TEST(DesktopEntryIndexTest, FindsEntriesByIdAndWindowClass) {
    const auto folder = std::filesystem::temp_directory_path() / ("kestrune-entries-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "vendor");
    std::ofstream(folder / "org.example.Editor.desktop") << "[Desktop Entry]\nType=Application\nName=Editor\n";
    // Without a Type line the entry is still indexed.
    std::ofstream(folder / "mail.desktop") << "[Desktop Entry]\nName=Mail\nStartupWMClass=MailWindow\n";
    std::ofstream(folder / "vendor" / "tool.desktop") << "[Desktop Entry]\nName=Tool\n";
    DesktopEntryIndex index({folder});
    EXPECT_EQ(index.byId("org.example.Editor")->name, "Editor");
    EXPECT_EQ(index.byId("org.example.Editor.desktop")->name, "Editor");
    // The subfolder joins the id with a dash: vendor/tool.desktop becomes vendor-tool.
    EXPECT_EQ(index.byId("vendor-tool")->name, "Tool");
    EXPECT_EQ(index.forWindowClass("MailWindow", "mail-main")->id, "mail");
    // This entry has no StartupWMClass; the class equals its id except for case.
    EXPECT_EQ(index.forWindowClass("Org.Example.Editor", "editor")->id, "org.example.Editor");
    EXPECT_FALSE(index.forWindowClass("Unknown", "unknown"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kestrune
