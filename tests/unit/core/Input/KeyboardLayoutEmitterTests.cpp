/*
 * Checks when a KeyboardLayoutEmitter sends the computer's keyboard layout to the attached phone.
 * The emitter is given a function that reads the layout and one that queues work, so the test
 * decides when the work runs. A change goes from the fake source's callback through the queue to
 * the session's channel, where the sent messages are counted. The emitter remembers its last
 * report, so the order of the changes decides what is sent.
 */
#include "core/Input/KeyboardLayoutEmitter.h"
#include "tests/fixtures/fakes/FakeSessionParts.h"

#include <gtest/gtest.h>

#include <deque>

namespace kestrune {
namespace {

using testing::RecordingChannel;

// A layout source the test drives: its change callback is called by the test.
class FakeLayouts final : public KeyboardLayoutSource {
public:
    std::optional<KeyboardLayoutInfo> current() override { return layout; }
    void setOnChange(std::function<void()> callback) override {
        // Counts the registrations, so a test can see that observing the same source twice
        // registers once.
        ++observations;
        onChange = std::move(callback);
    }
    std::optional<KeyboardLayoutInfo> layout;
    std::function<void()> onChange;
    int observations = 0;
};

class KeyboardLayoutEmitterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both functions read the fixture when they are called, so a layout set later is the one
        // that gets reported.
        emitter = std::make_shared<KeyboardLayoutEmitter>(
            [this] { return layouts->current(); }, [this](std::function<void()> w) { work.push_back(std::move(w)); });
        emitter->observe(layouts);
        // Repeated on purpose: the first test expects a single registration after both calls.
        emitter->observe(layouts);
    }
    void run() {
        // Each task is taken out of the queue before it runs, so it may queue more work, which
        // this same loop then picks up.
        while (!work.empty()) {
            auto next = std::move(work.front());
            work.pop_front();
            next();
        }
    }
    // The layout is set before the callback because the callback carries no data; the emitter has
    // to read the new layout itself. It needs observe() to have run, or onChange would be empty
    // and throw.
    void change(std::optional<KeyboardLayoutInfo> layout) {
        layouts->layout = std::move(layout);
        layouts->onChange();
        run();
    }
    // Hands the channel back through the parameter so the test can look at what was sent to this
    // phone.
    std::shared_ptr<Session> session(std::shared_ptr<RecordingChannel>& channel) {
        channel = std::make_shared<RecordingChannel>();
        return std::make_shared<Session>(channel);
    }

    const KeyboardLayoutInfo us{"com.apple.keylayout.US", "English (US)", "en"};
    const KeyboardLayoutInfo de{"com.apple.keylayout.German", "German", "de"};
    std::shared_ptr<FakeLayouts> layouts = std::make_shared<FakeLayouts>();
    std::deque<std::function<void()>> work;
    std::shared_ptr<KeyboardLayoutEmitter> emitter;
};

TEST_F(KeyboardLayoutEmitterTest, ReportsOnAttachAndOnEachRealChange) {
    EXPECT_EQ(layouts->observations, 1);
    layouts->layout = us;
    std::shared_ptr<RecordingChannel> channel;
    auto phone = session(channel);
    emitter->attach(phone);
    run();
    change(de);
    change(de);  // same report: nothing
    change(us);
    const auto sent = channel->messagesOf<msg::KeyboardLayout>();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (msg::KeyboardLayout{us.id, us.name, us.lang}));
    EXPECT_EQ(sent[1].id, de.id);
    EXPECT_EQ(sent[2].id, us.id);
}

TEST_F(KeyboardLayoutEmitterTest, NextPhoneGetsItsReportAndStoppedOnesNothing) {
    layouts->layout = us;
    std::shared_ptr<RecordingChannel> first, second;
    auto a = session(first);
    auto b = session(second);
    emitter->attach(a);
    run();
    // Attaching a second phone forgets the repeat check, so it gets the unchanged layout, and it
    // also takes the first phone's place.
    emitter->attach(b);
    run();
    EXPECT_EQ(second->messagesOf<msg::KeyboardLayout>().size(), 1u);  // same layout, new phone
    // The stopped phone gets no report of the change, and the first one does not get it instead:
    // both stay at one message.
    b->isStopped = true;
    change(de);
    EXPECT_EQ(second->messagesOf<msg::KeyboardLayout>().size(), 1u);
    EXPECT_EQ(first->messagesOf<msg::KeyboardLayout>().size(), 1u);
}

TEST_F(KeyboardLayoutEmitterTest, MissingLanguageAndMissingIdentifier) {
    std::shared_ptr<RecordingChannel> channel;
    auto phone = session(channel);
    layouts->layout = KeyboardLayoutInfo{"org.xkb.layout.xx", "Xx", std::nullopt};
    emitter->attach(phone);
    run();
    change(KeyboardLayoutInfo{"", "Nameless", "en"});  // no id: nothing, and the last report stays
    change(std::nullopt);
    // The same layout as the first report. Had the empty id or the missing layout replaced the
    // remembered report, this would be sent a second time.
    change(KeyboardLayoutInfo{"org.xkb.layout.xx", "Xx", std::nullopt});
    const auto sent = channel->messagesOf<msg::KeyboardLayout>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].lang.has_value());
}

}  // namespace
}  // namespace kestrune
