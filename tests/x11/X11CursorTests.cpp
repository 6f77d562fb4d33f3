/*
 * Checks where the X11 cursor source says the pointer is, how cursor pictures and names become
 * shape words, and what a live emitter sends about them. The first three tests read the source
 * directly, two of them giving a window a cursor and handing the result to the classifier. The
 * last joins source, display listing and emitter on a serial queue and reads the messages through
 * an inbox. The pointer has to be over the window first, as the server reports the cursor shown
 * under it.
 */
#include "core/Media/Cursor/CursorEmitter.h"
#include "core/Media/Cursor/CursorShapeClassifier.h"
#include "core/Protocol/MessageSending.h"
#include "platform/linux/X11/X11CursorSource.h"
#include "platform/linux/X11/X11DisplayListing.h"
#include "tests/fixtures/env/X11Helpers.h"
#include "tests/fixtures/env/X11ServerTest.h"

#include <X11/cursorfont.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::X11ExtraMonitor;
using testing::X11TestWindow;

// Cursors made from the cursor font must be the font's plain glyphs, not a theme's pictures of them.
[[maybe_unused]] const int noCursorTheme = setenv("XCURSOR_PATH", "/nonexistent", 1);

class X11CursorTest : public testing::X11ServerTest {
protected:

    // Polls `probe` until it holds (the server reports changes asynchronously); bounded.
    static bool eventually(const std::function<bool()>& probe) {
        // 500 tries with 10 ms between them give the server about 5 s, plus the time the probes
        // take.
        for (int i = 0; i < 500; ++i) {
            if (probe()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

};

TEST_F(X11CursorTest, PointerPositionFollowsXTestMotion) {
    X11CursorSource source(server->displayName());
    for (auto [x, y] : {std::pair{1234, 567}, {0, 0}, {1919, 1079}, {5, 1000}}) {
        ASSERT_TRUE(testing::movePointer(server->displayName(), x, y));
        const auto location = source.pointerLocation();
        ASSERT_TRUE(location);
        EXPECT_EQ(*location, (DesktopPoint{double(x), double(y)}));
    }
}

TEST_F(X11CursorTest, FontCursorsAreRecognisedByTheirPicture) {
    auto window = X11TestWindow::create(server->displayName(), 0, 0, 200, 200);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(testing::movePointer(server->displayName(), 100, 100));
    X11CursorSource source(server->displayName());
    CursorShapeClassifier classifier;
    struct Case {
        unsigned glyph;
        const char* shape;
    };
    // Glyphs without a shape word of their own, such as XC_fleur and XC_watch, are expected as
    // "arrow".
    const Case cases[] = {
        {XC_xterm, "ibeam"},       {XC_left_ptr, "arrow"},   {XC_crosshair, "crosshair"},
        {XC_hand2, "pointingHand"}, {XC_sb_h_double_arrow, "resize"}, {XC_sb_v_double_arrow, "resize"},
        {XC_X_cursor, "arrow"},    {XC_cross, "crosshair"},  {XC_fleur, "arrow"},
        {XC_watch, "arrow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape + std::string(" glyph ") + std::to_string(c.glyph));
        // Waiting for the shape would not do: XC_sb_h_double_arrow and XC_sb_v_double_arrow both
        // give "resize", so the old cursor would pass. The wait compares addresses instead, which
        // needs currentCursor to return the same object while the cursor is unchanged.
        const auto before = source.currentCursor();
        window->setFontCursor(c.glyph);
        std::shared_ptr<const CursorImage> cursor;
        ASSERT_TRUE(eventually([&] {
            cursor = source.currentCursor();
            return cursor && cursor != before;
        }));
        EXPECT_TRUE(cursor->name.empty()) << cursor->name;
        EXPECT_EQ(classifier.currentShape(cursor.get()), c.shape);
    }
}

TEST_F(X11CursorTest, NamedCursorsAreRecognisedByTheirName) {
    auto window = X11TestWindow::create(server->displayName(), 300, 0, 200, 200);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(testing::movePointer(server->displayName(), 400, 100));
    X11CursorSource source(server->displayName());
    CursorShapeClassifier classifier;
    for (auto [name, shape] : {std::pair{"text", "ibeam"}, {"grabbing", "closedHand"}, {"pointer", "pointingHand"},
                               {"not-allowed", "arrow"}}) {
        SCOPED_TRACE(name);
        window->setNamedCursor(name);
        std::shared_ptr<const CursorImage> cursor;
        ASSERT_TRUE(eventually([&] {
            cursor = source.currentCursor();
            return cursor && cursor->name == name;
        }));
        EXPECT_EQ(cursor->width, 20);
        EXPECT_EQ(cursor->hotX, 10);
        EXPECT_EQ(classifier.currentShape(cursor.get()), shape);
    }
}

// Takes messages from the emitter and hands them to the waiting test thread, oldest first. Cursor
// messages are kept, other kinds dropped.
class Inbox : public MessageSending {
public:
    void send(const Message& message) override {
        std::lock_guard lock(mutex_);
        if (auto* cursor = std::get_if<msg::Cursor>(&message)) cursors_.push_back(*cursor);
        changed_.notify_all();
    }
    // Waits for a cursor message that satisfies `accept`, dropping the ones before it.
    std::optional<msg::Cursor> waitFor(const std::function<bool(const msg::Cursor&)>& accept) {
        std::unique_lock lock(mutex_);
        std::optional<msg::Cursor> found;
        // The condition takes messages out as it looks at them, so one that is refused is gone for
        // later calls, while those behind the match stay. accept runs with mutex_ held and must
        // not call back into the inbox. After 10 s without a match found stays empty.
        changed_.wait_for(lock, 10s, [&] {
            while (!cursors_.empty()) {
                auto c = cursors_.front();
                cursors_.erase(cursors_.begin());
                if (accept(c)) {
                    found = c;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<msg::Cursor> cursors_;
};

TEST_F(X11CursorTest, LiveEmitterFollowsThePointerOnItsDisplay) {
    auto monitor = X11ExtraMonitor::add(server->displayName(), "KESTRUNE-CURSOR", 960, 540, 960, 540);
    ASSERT_NE(monitor, nullptr);
    auto window = X11TestWindow::create(server->displayName(), 1500, 900, 100, 100);
    ASSERT_NE(window, nullptr);
    window->setNamedCursor("xterm");
    auto inbox = std::make_shared<Inbox>();
    auto source = std::make_shared<X11CursorSource>(server->displayName());
    auto displays = std::make_shared<X11DisplayListing>(server->displayName());
    SerialQueue queue("test.cursor");
    auto sequence = std::make_shared<CursorSequence>();
    // Display 2 is the extra monitor, shown in a video of half its size.
    auto emitter = CursorEmitter::live(2, 480, 270, sequence, inbox, source, displays);
    // Set before start, so the first message has a known position.
    ASSERT_TRUE(testing::movePointer(server->displayName(), 1200, 700));
    emitter->start(queue);

    auto first = inbox->waitFor([](const msg::Cursor&) { return true; });
    ASSERT_TRUE(first);
    // The monitor starts at (960, 540) and is halved in the video: (1200 - 960) / 2 = 120 and (700
    // - 540) / 2 = 80. The window with the ibeam begins at x 1500, so the shape is still "arrow".
    EXPECT_EQ(*first, (msg::Cursor{120, 80, "arrow", true, 1}));

    ASSERT_TRUE(testing::movePointer(server->displayName(), 100, 100));  // off the display
    auto hidden = inbox->waitFor([](const msg::Cursor& c) { return !c.visible; });
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->x, 0);
    EXPECT_EQ(hidden->y, 0);

    ASSERT_TRUE(testing::movePointer(server->displayName(), 1550, 950));  // onto the window with the ibeam
    auto over = inbox->waitFor([](const msg::Cursor& c) { return c.visible && c.shape == "ibeam"; });
    ASSERT_TRUE(over);
    // (1550 - 960) / 2 = 295 and (950 - 540) / 2 = 205.
    EXPECT_EQ(over->x, 295);
    EXPECT_EQ(over->y, 205);
    EXPECT_GT(over->seq, hidden->seq);

    // stop runs on the queue the emitter was started on, and sync waits for it, so the emitter has
    // stopped before the locals go.
    queue.sync([&] { emitter->stop(); });
}

}  // namespace
}  // namespace kestrune
