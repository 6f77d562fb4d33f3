// The input controller on a real X server: pointer positions come from the RandR monitors as the screen
// stream lists them (same ids), XTest moves the pointer, and a recorder client sees where it went. The
// monitors leave part of the screen uncovered, so the controller's own clamping shows (X alone would let
// the pointer go there).
#include "core/Input/InputController.h"
#include "platform/linux/X11/X11DisplayListing.h"
#include "platform/linux/X11/X11InputEvents.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/X11EventRecorder.h"
#include "tests/fixtures/env/X11ServerTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Kind = testing::RecordedInputEvent::Kind;

class PointerOnMonitors : public testing::X11ServerTest {
protected:
    void SetUp() override {
        X11ServerTest::SetUp();
        display = server->displayName();
        // Display 1: 1000x600 at the top left (it takes the screen's own output, so it replaces the whole
        // screen's monitor); display 2: 920x1080 to its right. Below display 1 nothing is shown.
        ASSERT_EQ(xrandr("--setmonitor LEFT 1000/264x600/158+0+0 screen"), 0);
        ASSERT_EQ(xrandr("--setmonitor RIGHT 920/243x1080/286+1000+0 none"), 0);
        auto listing = std::make_shared<X11DisplayListing>(display);
        const auto displays = listing->displays();
        ASSERT_EQ(displays.size(), 2u);
        ASSERT_EQ(displays[0].id, 1);
        ASSERT_EQ(displays[0].width, 1000);
        ASSERT_EQ(displays[1].id, 2);
        ASSERT_EQ(displays[1].x, 1000);
        recorder = testing::X11EventRecorder::start(display, 0, 0, 1920, 1080);
        ASSERT_NE(recorder, nullptr);
        input = std::make_shared<InputController>(std::make_shared<X11InputEvents>(display), std::move(listing));
        ASSERT_TRUE(input->isTrusted());
    }

    void TearDown() override {
        recorder.reset();
        xrandr("--delmonitor RIGHT");
        xrandr("--delmonitor LEFT");
    }

    int xrandr(const std::string& arguments) {
        return testing::runCommand("xrandr -display " + display + " " + arguments).status;
    }

    // Where the next pointer motion took the pointer (root coordinates).
    std::optional<std::pair<int, int>> nextMotion() {
        for (const auto& e : recorder->waitFor(1, 10s))
            if (e.kind == Kind::motion) return std::pair{e.x, e.y};
        return std::nullopt;
    }

    std::string display;
    std::unique_ptr<testing::X11EventRecorder> recorder;
    std::shared_ptr<InputController> input;
};

TEST_F(PointerOnMonitors, ThePointerStaysOnTheMonitors) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Step {
        const char* what;
        std::function<void(InputController&)> act;
        std::pair<int, int> arrives;
    };
    const Step steps[] = {
        {"absolute 1,1 on display 1: one pixel inside its far corner",
         [](auto& c) { c.moveCursorToNormalized(1, 1, 1); }, {999, 599}},
        {"absolute 0,0 on display 2: its own origin", [](auto& c) { c.moveCursorToNormalized(0, 0, 2); }, {1000, 0}},
        {"absolute middle of display 2", [](auto& c) { c.moveCursorToNormalized(0.5, 0.5, 2); }, {1460, 540}},
        {"an unknown display id means display 1", [](auto& c) { c.moveCursorToNormalized(0.25, 0.25, 7); },
         {250, 150}},
        {"a coordinate that is not a number is the middle", [](auto& c) { c.moveCursorToNormalized(nan, 0.5, 1); },
         {500, 300}},
        {"down into the uncovered corner: the bottom edge of display 1",
         [](auto& c) { c.moveCursor(0, 500); }, {500, 599}},
        {"far right: the right edge of display 2", [](auto& c) { c.moveCursor(1e6, 0); }, {1919, 599}},
        {"moves that are not numbers post nothing; the next move starts from the edge",
         [](auto& c) {
             c.moveCursor(nan, 1);
             c.moveCursor(1, inf);
             c.moveCursor(-inf, -inf);
             c.moveCursor(-1, 0);
         },
         {1918, 599}},
    };
    for (const Step& step : steps) {
        step.act(*input);
        EXPECT_EQ(nextMotion(), step.arrives) << step.what;
    }
}

}  // namespace
}  // namespace kestrune
