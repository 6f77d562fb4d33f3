// The login item as an autostart entry: the Exec value quoted by the Desktop Entry rules and read back,
// switching on and off, what counts as enabled, and a write that fails.
#include "platform/linux/Apps/XdgAutostartLoginItem.h"
#include "tests/fixtures/env/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no error, so a missing entry shows up as
// a failed comparison in the caller.
std::string readAll(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(XdgAutostartLoginItem, ExecValueIsQuotedEscapedAndReadsBack) {
    struct Case {
        std::string path;
        std::string exec;
    };
    // Two layers of escaping apply: a single backslash becomes two by the quoting rule and four
    // once the value is escaped. A percent sign is doubled because it would otherwise start a
    // field code such as %f.
    const std::vector<Case> cases = {
        {"/usr/bin/varno", R"("/usr/bin/varno")"},
        {"/home/ann/My Apps/varno", R"("/home/ann/My Apps/varno")"},
        // ", `, $ and \ get a backslash inside the quotes, and the value's escaping doubles each backslash.
        {R"(/opt/a"b`c$d\e/varno)", R"("/opt/a\\"b\\`c\\$d\\\\e/varno")"},
        {"/opt/100%/varno", R"("/opt/100%%/varno")"},
        {"/opt/naïve/varno", "\"/opt/naïve/varno\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(XdgAutostartLoginItem::execValue(c.path), c.exec);
        // Reading back must undo both layers exactly, since isEnabled has to recognise the entry
        // that enable wrote.
        EXPECT_EQ(XdgAutostartLoginItem::execProgram(c.exec), c.path);
    }
    // A line break would end the Exec line in the middle of the path, so such a path is refused.
    EXPECT_THROW(XdgAutostartLoginItem::execValue("/opt/line\nbreak/varno"), LoginItemError);
    EXPECT_EQ(XdgAutostartLoginItem::execProgram("/usr/bin/varno --flag"), "/usr/bin/varno");
    // The raw string holds an opening quote without its closing one; a malformed value yields no
    // program instead of a guess.
    EXPECT_EQ(XdgAutostartLoginItem::execProgram(R"("/usr/bin/varno)"), std::nullopt);
    EXPECT_EQ(XdgAutostartLoginItem::execProgram(""), std::nullopt);
}

TEST(XdgAutostartLoginItem, SwitchesOnAndOffThroughTheAutostartFolder) {
    testing::TempHome home;
    // The space in the folder name makes the quotes matter. The program itself is never created,
    // so enabling does not depend on its existence.
    const fs::path program = home.path() / "bin dir" / "varno";
    XdgAutostartLoginItem item({program, {}});
    const fs::path entry = home.configHome() / "autostart" / "varno.desktop";

    EXPECT_FALSE(item.isEnabled());
    EXPECT_NO_THROW(item.disable());  // nothing to remove

    item.enable();  // the folder is made on the way
    EXPECT_TRUE(item.isEnabled());
    const auto text = readAll(entry);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    // The line breaks on both sides make this match the whole line, so nothing may stand before
    // the key or after the closing quote.
    EXPECT_NE(text.find("\nExec=\"" + program.string() + "\"\n"), std::string::npos);

    item.disable();
    // Switching off deletes the entry; it does not leave one marked as hidden.
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(item.isEnabled());
}

TEST(XdgAutostartLoginItem, EnabledOnlyForAVisibleEntryThatStartsThisProgram) {
    testing::TempHome home;
    const fs::path program = "/opt/varno/varno";
    XdgAutostartLoginItem item({program, {}});
    const fs::path folder = home.configHome() / "autostart";
    fs::create_directories(folder);
    struct Case {
        const char* name;
        std::string text;
        bool enabled;
    };
    // The file's presence is not enough: Exec must stand in the [Desktop Entry] group and name
    // this program, and neither Hidden=true nor the session's own switch may turn it off. Entries
    // written by other tools count too, whether unquoted or with spaces around the equals sign.
    const std::vector<Case> cases = {
        {"ours", "[Desktop Entry]\nType=Application\nExec=/opt/varno/varno\n", true},
        {"ours, quoted, spaced key", "[Desktop Entry]\nExec = \"/opt/varno/varno\"\n", true},
        {"hidden", "[Desktop Entry]\nExec=/opt/varno/varno\nHidden=true\n", false},
        {"switched off in the session", "[Desktop Entry]\nExec=/opt/varno/varno\nX-GNOME-Autostart-enabled=false\n",
         false},
        {"another program", "[Desktop Entry]\nExec=/usr/bin/other\n", false},
        {"Exec in another group", "[Desktop Action x]\nExec=/opt/varno/varno\n", false},
        {"no Exec", "[Desktop Entry]\nType=Application\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream is destroyed at the end of this statement, so the text is on disk
        // before isEnabled reads it.
        std::ofstream(folder / "varno.desktop", std::ios::trunc) << c.text;
        EXPECT_EQ(item.isEnabled(), c.enabled);
    }
}

TEST(XdgAutostartLoginItem, FailedWriteIsAnErrorAndChangesNothing) {
    testing::TempHome home;
    XdgAutostartLoginItem item({"/opt/varno/varno", {}});
    fs::create_directories(home.configHome());
    // A regular file in the folder's place makes creating the folder fail for any user, even root,
    // whom missing permissions would not stop.
    std::ofstream(home.configHome() / "autostart") << "a file where the folder belongs\n";
    try {
        item.enable();
        FAIL() << "enable() succeeded";
    } catch (const LoginItemError& error) {
        // The message has to name the path concerned, so that a user can find the obstacle.
        EXPECT_NE(std::string(error.what()).find("autostart"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(item.isEnabled());
    // The file in the way must survive the failed attempt unchanged.
    EXPECT_EQ(readAll(home.configHome() / "autostart"), "a file where the folder belongs\n");
}

}  // namespace
}  // namespace kestrune
