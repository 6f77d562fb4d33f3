#include "platform/linux/X11/XkbLayoutSource.h"
#include "tests/fixtures/env/X11KeyboardGroup.h"
#include "tests/fixtures/env/X11WindowManagerTest.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kestrune {
namespace {

class XkbLayoutSourceTest : public testing::X11WindowManagerTest {
protected:
    void setxkbmap(const std::string& arguments) {
        ASSERT_EQ(testing::runCommand("setxkbmap -display " + display() + " " + arguments).status, 0);
    }
    // Waits until the source's change callback has fired and the layout reads as `id`.
    bool waitFor(XkbLayoutSource& source, const std::string& id) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            if (changes == seen) return false;
            seen = changes;
            auto layout = source.current();
            return layout && layout->id == id;
        });
    }
    void watch(XkbLayoutSource& source) {
        source.setOnChange([this] {
            std::lock_guard lock(mutex);
            ++changes;
            changed.notify_all();
        });
    }

    std::mutex mutex;
    std::condition_variable changed;
    int changes = 0;
    int seen = 0;
};

TEST_F(XkbLayoutSourceTest, SetxkbmapChangesAreSeenAndDescribed) {
    setxkbmap("us");
    XkbLayoutSource source(display());
    watch(source);
    auto us = source.current();
    ASSERT_TRUE(us);
    EXPECT_EQ(us->id, "com.apple.keylayout.US");
    EXPECT_EQ(us->name, "English (US)");
    EXPECT_EQ(us->lang, "en");

    setxkbmap("de");
    ASSERT_TRUE(waitFor(source, "com.apple.keylayout.German"));
    auto de = source.current();
    EXPECT_EQ(de->name, "German");
    EXPECT_EQ(de->lang, "de");

    setxkbmap("de -variant nodeadkeys");
    ASSERT_TRUE(waitFor(source, "org.xkb.layout.de.nodeadkeys"));
    EXPECT_EQ(source.current()->lang, "de");  // the variant speaks its layout's language
    setxkbmap("us");
}

TEST_F(XkbLayoutSourceTest, GroupSwitchOfATwoGroupLayout) {
    setxkbmap("us,fr");
    XkbLayoutSource source(display());
    watch(source);
    ASSERT_EQ(source.current()->id, "com.apple.keylayout.US");
    // Switch the locked group to the second layout, as a layout switcher does.
    ASSERT_TRUE(testing::lockKeyboardGroup(display(), 1));
    ASSERT_TRUE(waitFor(source, "com.apple.keylayout.French"));
    EXPECT_EQ(source.current()->lang, "fr");
    ASSERT_TRUE(testing::lockKeyboardGroup(display(), 0));
    ASSERT_TRUE(waitFor(source, "com.apple.keylayout.US"));
    setxkbmap("us");
}

}  // namespace
}  // namespace kestrune
