// The layouts' descriptions as xkb-data has them, in the user's language even where the program never set
// its locale (the command-line host does not).
#include "platform/linux/X11/XkbLayoutCatalog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrune {
namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(XkbLayoutCatalogTest, DescribesLayoutsAndVariantsWithTheirLanguage) {
    const ScopedEnv all("LC_ALL", "C");
    XkbLayoutCatalog catalog;
    const auto us = catalog.describe("us", "");
    ASSERT_TRUE(us) << "xkb-data is missing";
    EXPECT_EQ(us->name, "English (US)");
    EXPECT_EQ(us->lang, "en");
    const auto nodeadkeys = catalog.describe("de", "nodeadkeys");
    ASSERT_TRUE(nodeadkeys);
    EXPECT_EQ(nodeadkeys->name, "German (no dead keys)");
    EXPECT_EQ(nodeadkeys->lang, "de");
    EXPECT_FALSE(catalog.describe("no-such-layout", ""));
    EXPECT_FALSE(catalog.describe("us", "no-such-variant"));
    EXPECT_EQ(XkbLayoutCatalog::shortLanguage("ger"), "de");
    EXPECT_EQ(XkbLayoutCatalog::shortLanguage("deu"), "de");
    EXPECT_EQ(XkbLayoutCatalog::shortLanguage("zzz"), "zzz");
}

TEST(XkbLayoutCatalogTest, NamesAreInTheEnvironmentsLanguageThoughTheProgramNeverSetItsLocale) {
    if (!std::filesystem::exists("/usr/share/locale/de/LC_MESSAGES/xkeyboard-config.mo"))
        GTEST_SKIP() << "xkb-data's German messages are not installed";
    // This test program never calls setlocale: its own locale stays "C".
    const ScopedEnv all("LC_ALL", "C.UTF-8");
    const ScopedEnv language("LANGUAGE", "de");
    XkbLayoutCatalog catalog;
    const auto german = catalog.describe("de", "");
    ASSERT_TRUE(german);
    EXPECT_EQ(german->name, "Deutsch");
    const auto french = catalog.describe("fr", "");
    ASSERT_TRUE(french);
    EXPECT_EQ(french->name, "Franz\u00f6sisch");
    EXPECT_EQ(french->lang, "fr");
}

}  // namespace
}  // namespace kestrune
