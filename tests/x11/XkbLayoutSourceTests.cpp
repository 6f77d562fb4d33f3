/*
 * Runs setxkbmap and group locks against a test X display and checks that the layout source
 * notices each change and describes it with an id, a name and a language. Two tests read the
 * source directly: its change callback bumps a counter under a mutex, and a waiting helper wakes
 * to compare the current layout. The last test puts the source behind an emitter and a session,
 * and compares the whole list of reports recorded on the channel.
 */
#include "platform/linux/X11/XkbLayoutSource.h"
#include "core/Input/KeyboardLayoutEmitter.h"
#include "core/Session/Session.h"
#include "tests/fixtures/env/X11KeyboardGroup.h"
#include "tests/fixtures/env/X11WindowManagerTest.h"
#include "tests/fixtures/fakes/FakeSessionParts.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kestrune {
namespace {

class XkbLayoutSourceTest : public testing::X11WindowManagerTest {
protected:
    // A fatal assertion in a helper leaves only the helper, so the test itself carries on after a
    // failed command and fails again at its next wait.
    void setxkbmap(const std::string& arguments) {
        ASSERT_EQ(testing::runCommand("setxkbmap -display " + display() + " " + arguments).status, 0);
    }
    // Waits until the source's change callback has fired and the layout reads as `id`.
    bool waitFor(XkbLayoutSource& source, const std::string& id) {
        // The predicate calls current() with this mutex held, and the change callback needs the
        // same mutex, so current() must not wait for a callback to finish.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            // Several callbacks may be taken in one step: with changes at 3 and seen at 0, seen
            // becomes 3 and the layout is read once. If it doesn't match yet, only a fourth
            // callback leads to another read. A callback that came before the wait still counts.
            if (changes == seen) return false;
            seen = changes;
            auto layout = source.current();
            return layout && layout->id == id;
        });
    }
    void watch(XkbLayoutSource& source) {
        // The callback captures the fixture, so the source must not outlive it; the tests keep the
        // source as a local.
        source.setOnChange([this] {
            std::lock_guard lock(mutex);
            ++changes;
            changed.notify_all();
        });
    }

    std::mutex mutex;
    std::condition_variable changed;
    // Counts callbacks; `seen` holds the count that waitFor last took in. Both are guarded by the
    // mutex.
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
    // Here us is group 0 and fr is group 1, so locking a group changes the layout without loading
    // a new keymap.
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

TEST_F(XkbLayoutSourceTest, ThePhoneGetsAReportForEachLayoutItIsSwitchedTo) {
    setxkbmap("us");
    auto source = std::make_shared<XkbLayoutSource>(display());
    auto queue = std::make_shared<SerialQueue>("test.main");
    auto emitter = KeyboardLayoutEmitter::live(source, queue);
    auto channel = std::make_shared<testing::RecordingChannel>();
    auto session = std::make_shared<Session>(channel);
    emitter->attach(session);
    auto reports = [&] {
        std::vector<std::string> ids;
        for (const auto& report : channel->messagesOf<msg::KeyboardLayout>()) ids.push_back(report.id);
        return ids;
    };
    // Each switch sends one report, however many XKB notifications it makes.
    std::vector<std::string> expected{"com.apple.keylayout.US"};
    auto switched = [&](const std::string& id) {
        expected.push_back(id);
        // Waits for enough reports, then compares the full list, so a surplus report fails this
        // call or, if it arrives late, the next one.
        return testing::pollUntil([&] { return reports().size() >= expected.size(); }) && reports() == expected;
    };
    // The starting layout must be reported before the first switch, since the expected list begins
    // with it.
    ASSERT_TRUE(testing::pollUntil([&] { return !reports().empty(); }));
    EXPECT_EQ(channel->messagesOf<msg::KeyboardLayout>().front(),
              (msg::KeyboardLayout{"com.apple.keylayout.US", "English (US)", "en"}));
    setxkbmap("de");
    ASSERT_TRUE(switched("com.apple.keylayout.German")) << ::testing::PrintToString(reports());
    EXPECT_EQ(channel->messagesOf<msg::KeyboardLayout>().back(),
              (msg::KeyboardLayout{"com.apple.keylayout.German", "German", "de"}));
    // A two-group layout, then its group switched and back. Setting the same layout again tells the
    // phone nothing new: the next report is the group switch's.
    setxkbmap("us,fr");
    ASSERT_TRUE(switched("com.apple.keylayout.US")) << ::testing::PrintToString(reports());
    // There is no wait here: an extra report would make the list US, German, US, US where the next
    // check expects US, German, US, French.
    setxkbmap("us,fr");
    ASSERT_TRUE(testing::lockKeyboardGroup(display(), 1));
    ASSERT_TRUE(switched("com.apple.keylayout.French")) << ::testing::PrintToString(reports());
    ASSERT_TRUE(testing::lockKeyboardGroup(display(), 0));
    ASSERT_TRUE(switched("com.apple.keylayout.US")) << ::testing::PrintToString(reports());

    // Drop the emitter and this reference to the source first, then let the empty task wait out
    // work already queued.
    emitter.reset();
    source.reset();
    queue->sync([] {});
    setxkbmap("us");
}

}  // namespace
}  // namespace kestrune
