// The animator's pictures on a real X screen are exactly those SceneFrames regenerates from the tag they
// carry: the reference the screen-streaming benchmark measures quality against.
#include "tests/fixtures/env/ScreenAnimator.h"
#include "tests/fixtures/env/X11Helpers.h"
#include "tests/fixtures/peer/StreamQuality.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

using testing::ScreenAnimator;
using testing::SceneKind;

// The whole screen as 0x00RRGGBB.
std::vector<uint32_t> grabScreen(Display* d, int w, int h) {
    // Asks the server for a copy of the root window's pixels; XGetImage gives null when it fails,
    // which turns into an empty vector that the caller asserts on.
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                              AllPlanes, ZPixmap);
    std::vector<uint32_t> pixels(static_cast<std::size_t>(w) * h);
    if (!image) return {};
    // XGetPixel reads through the image's own layout, so the server's byte order and row padding
    // don't matter. The mask drops bits above the 24 colour bits, because the whole vector is
    // later compared for equality.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels[static_cast<std::size_t>(y) * w + x] = XGetPixel(image, x, y) & 0xffffff;
    XDestroyImage(image);
    return pixels;
}

struct Case {
    const char* name;
    SceneKind scene;
    long statesToSee;  // the typing scene scrolls its text after about 30 keys at this size
};

class AnimatorPictures : public ::testing::TestWithParam<Case> {};

// Grabs the screen at arbitrary moments, reads the state number from the tag in the picture, draws
// that state again off screen and demands the same pixels. A capture that mixes two states fails,
// since the tag names just one.
TEST_P(AnimatorPictures, EveryCaptureIsOneWholeStateThatCanBeRegenerated) {
    const int w = 800, h = 600;
    auto xserver = testing::X11TestServer::start(w, h);
    ASSERT_TRUE(xserver);
    auto animator = ScreenAnimator::start(xserver->displayName(), GetParam().scene, 60);
    ASSERT_TRUE(animator);
    Display* d = XOpenDisplay(xserver->displayName().c_str());
    ASSERT_NE(d, nullptr);
    const auto& frames = animator->pictures();
    std::vector<uint32_t> expected(static_cast<std::size_t>(w) * h);
    std::vector<uint8_t> luma(expected.size());
    std::set<long> seen;
    bool scrolled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Goes on until 12 different states were captured and the animator has got as far as the scene
    // needs. After 20 seconds it gives up, and the expectations below the loop report what was
    // missing.
    while (std::chrono::steady_clock::now() < deadline &&
           (static_cast<long>(seen.size()) < 12 || animator->state() < GetParam().statesToSee)) {
        const auto screen = grabScreen(d, w, h);
        ASSERT_FALSE(screen.empty());
        testing::lumaOf(screen.data(), w, h, false, true, luma.data());
        const auto state = frames.readTag(luma.data(), w, animator->state());
        ASSERT_TRUE(state) << "a capture without a readable tag";
        frames.render(*state, expected.data());
        ASSERT_TRUE(screen == expected) << "the screen differs from state " << *state;
        seen.insert(*state);
        // State 0 has no state before it to differ from. A rectangle of more than 10,000 pixels
        // counts as a scroll.
        if (GetParam().scene == SceneKind::typing && *state > 0) {
            // Between two states of the typing scene only a key's cell and the tag change, except at a scroll.
            for (const auto& r : frames.changes(*state)) scrolled |= r.w * r.h > 100 * 100;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
    EXPECT_GE(seen.size(), 12u);
    EXPECT_GE(animator->state(), GetParam().statesToSee);
    if (GetParam().scene == SceneKind::typing) {
        EXPECT_TRUE(scrolled) << "the text never scrolled";
    }
    XCloseDisplay(d);
}

// The typing scene asks for 32 states, just past the 30 or so keys that bring its first scroll.
INSTANTIATE_TEST_SUITE_P(Scenes, AnimatorPictures,
                         ::testing::Values(Case{"scroll", SceneKind::scrollingTexture, 60},
                                           Case{"box", SceneKind::movingBox, 60}, Case{"typing", SceneKind::typing, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

// Needs no X server: neighbouring states are drawn into memory and compared pixel by pixel, so a
// change that changes() fails to list is caught.
TEST(ScenePictures, TypingChangesOnlyTheCellOfTheKeyAndTheTagUntilTheTextScrolls) {
    testing::SceneFrames frames(SceneKind::typing, 1280, 720);
    std::vector<uint32_t> before(1280 * 720), after(before.size());
    int scrolls = 0;
    frames.render(0, before.data());
    for (long state = 1; state <= 80; ++state) {
        frames.render(state, after.data());
        const auto changes = frames.changes(state);
        long area = 0;
        for (const auto& r : changes) area += static_cast<long>(r.w) * r.h;
        scrolls += area > 200 * 200;
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * 1280 + x;
                if (before[i] == after[i]) continue;
                bool inside = false;
                // Rectangles are half open: one with x 10 and w 5 covers columns 10 to 14.
                for (const auto& r : changes) inside |= x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                ASSERT_TRUE(inside) << "state " << state << " changed " << x << "," << y << " outside its changes";
            }
        // Makes this state the baseline for the next. The other buffer now holds an older picture,
        // so the comparison relies on render writing the whole picture.
        before.swap(after);
    }
    // 62 columns at this size: the text scrolls at least once in 80 keys.
    EXPECT_GE(scrolls, 1);
}

}  // namespace
}  // namespace kestrune
