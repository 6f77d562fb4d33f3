// The clipboard on a private Xvfb against xclip, a real X11 clipboard client: text and pictures both
// ways, INCR transfers, concealed content, the echo rule, bad pictures and an owner that never answers.
#include "platform/Clipboard/ClipboardSync.h"
#include "platform/Image/PngCodec.h"
#include "platform/linux/X11/X11Pasteboard.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/PollUntil.h"
#include "tests/fixtures/env/TestImages.h"
#include "tests/fixtures/env/X11ServerTest.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Skip = ClipboardSkipReason;
using testing::ChildProcess;
using testing::pollUntil;

std::vector<uint8_t> utf8(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Joins the clipboard code and xclip on one X server. The helpers pass bytes to and from xclip
// through files, so they arrive unchanged, and copyWithXclip returns once the new content can be
// seen through pasteboard. sync works on that same pasteboard, so a test may check either layer.
class X11ClipboardTest : public testing::X11ServerTest {
protected:
    void SetUp() override {
        X11ServerTest::SetUp();
        folder = std::filesystem::temp_directory_path() / ("kestrune-clip-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        pasteboard = openPasteboard();
        ASSERT_NE(pasteboard, nullptr);
        sync = std::make_shared<ClipboardSync>(pasteboard, 0.1);
    }
    void TearDown() override {
        // xclip is dropped first, then sync, which shares pasteboard, and the folder goes last,
        // once nothing is left that uses its files.
        copier.reset();
        sync.reset();
        pasteboard.reset();
        std::filesystem::remove_all(folder);
    }

    std::shared_ptr<X11Pasteboard> openPasteboard() {
        X11Pasteboard::Options options;
        options.displayName = server->displayName();
        return X11Pasteboard::open(options);
    }

    // xclip takes the clipboard with these bytes as the given target and serves it until replaced.
    void copyWithXclip(const std::vector<uint8_t>& bytes, const std::string& target = "UTF8_STRING") {
        const auto file = (folder / "in").string();
        testing::writeFile(file, bytes);
        // Without this an earlier xclip with the same target could meet the wait below before the
        // new one has taken over.
        copier.reset();
        // -quiet keeps xclip in the foreground. Without it xclip forks to serve the clipboard, and
        // copier would hold a process that has already ended.
        copier = std::make_unique<ChildProcess>(std::vector<std::string>{
            "xclip", "-quiet", "-display", server->displayName(), "-selection", "clipboard", "-t", target, "-i", file});
        // xclip offers just its one target (and TARGETS) once it owns the clipboard.
        ASSERT_TRUE(pollUntil([&] {
            const auto types = pasteboard->types();
            // The target alone doesn't show that xclip owns the clipboard: after sync->writeText,
            // UTF8_STRING is on offer already. A list with TIMESTAMP in it is taken as another
            // owner's, so the wait goes on until xclip's short list appears.
            return types && std::find(types->begin(), types->end(), target) != types->end() &&
                   std::find(types->begin(), types->end(), "TIMESTAMP") == types->end();
        })) << "xclip did not take the clipboard";
    }

    // What xclip pastes from the clipboard as the given target.
    std::vector<uint8_t> pasteWithXclip(const std::string& target = "UTF8_STRING") {
        const auto file = (folder / "out").string();
        ChildProcess paste({"xclip", "-display", server->displayName(), "-selection", "clipboard", "-t", target, "-o"},
                           ChildProcess::OutputFile{file});
        // The test thread blocks here until xclip exits, so what pasteboard offers has to be
        // served from another thread. The exit also comes before the read, which makes the file
        // complete. ASSERT can't be used in a function that returns a value.
        EXPECT_EQ(paste.waitExit(30s), 0) << "xclip -o " << target;
        return testing::readFile(file);
    }

    std::filesystem::path folder;
    std::shared_ptr<X11Pasteboard> pasteboard;
    std::shared_ptr<ClipboardSync> sync;
    std::unique_ptr<ChildProcess> copier;
};

// What a watch reported, waited on with a bound.
struct Watched {
    // Guards texts and images, which the watch's callbacks change while the test thread waits or
    // reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    int images = 0;

    void start(ClipboardSync& sync) {
        sync.setImageHandler([this](const ClipboardImage&) {
            std::lock_guard lock(mutex);
            ++images;
            changed.notify_all();
        });
        sync.startWatch([this](const std::string& text) {
            std::lock_guard lock(mutex);
            texts.push_back(text);
            changed.notify_all();
        });
    }
    bool waitForText(const std::string& text) {
        std::unique_lock lock(mutex);
        // Only the newest text is compared: with {"a", "marker"} a wait for "marker" ends, with
        // {"marker", "a"} it goes on. The condition is checked before the first sleep too, so a
        // text that came before the call counts.
        return changed.wait_for(lock, 10s, [&] { return !texts.empty() && texts.back() == text; });
    }
};

TEST_F(X11ClipboardTest, TextGoesBothWays) {
    copyWithXclip(utf8("from the desktop ✓"));
    EXPECT_EQ(sync->readText(), (std::variant<std::string, Skip>(std::string("from the desktop ✓"))));

    copier.reset();
    sync->writeText("from the phone ✓");
    EXPECT_EQ(pasteWithXclip(), utf8("from the phone ✓"));
    EXPECT_EQ(pasteWithXclip("text/plain;charset=utf-8"), utf8("from the phone ✓"));
    // Latin-1 text is offered as STRING as well.
    sync->writeText("café");
    // é is U+00E9, one byte in Latin-1 but C3 A9 in UTF-8, so four bytes here prove a conversion.
    // The ✓ used above has no Latin-1 form.
    EXPECT_EQ(pasteWithXclip("STRING"), (std::vector<uint8_t>{'c', 'a', 'f', 0xE9}));
    // The phone's text stays on the clipboard after the phone leaves (the sync object stays alive).
    EXPECT_EQ(sync->readText(), (std::variant<std::string, Skip>(Skip::echo)));
}

TEST_F(X11ClipboardTest, LargePicturesTravelInIncrStepsBothWays) {
    const auto png = testing::noisePng(1300, 1300);  // about 5 MB
    // Noise hardly compresses: 1300 x 1300 pixels at 3 bytes are 5,070,000 bytes. The check keeps
    // the picture big enough to need INCR, without which the test would pass and show nothing
    // about it.
    ASSERT_GT(png.size(), 4'500'000u);
    copyWithXclip(png, "image/png");
    const auto types = pasteboard->types();
    ASSERT_TRUE(types);
    EXPECT_NE(std::find(types->begin(), types->end(), "image/png"), types->end());
    const auto read = pasteboard->read("image/png", ClipboardSync::maxImageReadBytes);
    ASSERT_EQ(read.outcome, PasteboardRead::Outcome::ok);
    EXPECT_TRUE(read.bytes == png);
    // A reader's limit ends the transfer early.
    EXPECT_EQ(pasteboard->read("image/png", 1'000'000).outcome, PasteboardRead::Outcome::tooLarge);

    copier.reset();
    pasteboard->write({{"image/png", std::make_shared<const std::vector<uint8_t>>(png)}});
    EXPECT_TRUE(pasteWithXclip("image/png") == png);
}

TEST_F(X11ClipboardTest, JpegIsPassedThroughAndLargePngIsReencoded) {
    const auto jpeg = testing::noiseJpeg(1200, 900);
    ASSERT_GT(jpeg.size(), 500'000u);
    copyWithXclip(jpeg, "image/jpeg");
    EXPECT_EQ(sync->readText(), (std::variant<std::string, Skip>(Skip::unsupported)));
    EXPECT_EQ(sync->readImage(), (std::variant<ClipboardImage, Skip>(ClipboardImage{ClipboardImage::Kind::jpeg, jpeg})));

    const auto png = testing::noisePng(2600, 2600);  // about 20 MB
    ASSERT_GT(png.size(), 19'000'000u);
    copyWithXclip(png, "image/png");
    auto image = sync->readImage();
    ASSERT_TRUE(std::holds_alternative<ClipboardImage>(image));
    const auto& normalised = std::get<ClipboardImage>(image);
    EXPECT_EQ(normalised.kind, ClipboardImage::Kind::png);
    EXPECT_LE(normalised.data.size(), ClipboardImage::maxBytes);
    const auto decoded = PngCodec::decode(normalised.data, ClipboardImage::maxPixels);
    ASSERT_TRUE(decoded);
    // Noise can't be packed much tighter, so fitting the byte limit takes fewer pixels. A longest
    // side below 2600 shows that the picture was scaled down.
    EXPECT_LT(decoded->longestSide(), 2600u);

    // A phone JPEG is offered as JPEG and, decoded, as PNG.
    sync->writeImage({ClipboardImage::Kind::jpeg, jpeg});
    const auto pasted = pasteWithXclip("image/jpeg");
    EXPECT_EQ(pasted.size(), jpeg.size());
    EXPECT_TRUE(pasted == jpeg);
    // The PNG is made from the decoded JPEG, so its bytes aren't known beforehand and just its
    // kind is checked.
    EXPECT_EQ(ClipboardImage::sniff(pasteWithXclip("image/png")), ClipboardImage::Kind::png);
}

TEST_F(X11ClipboardTest, ConcealedContentIsNeverSent) {
    Watched watched;
    watched.start(*sync);
    // A password manager's copy: text with the hint beside it, from another client.
    auto manager = openPasteboard();
    ASSERT_NE(manager, nullptr);
    // Read before the write, as a count taken after it might already include the change and the
    // wait would run out.
    const int64_t before = pasteboard->changeCount();
    manager->write({{"UTF8_STRING", std::make_shared<const std::vector<uint8_t>>(utf8("hunter2"))},
                    {"x-kde-passwordManagerHint", std::make_shared<const std::vector<uint8_t>>(utf8("secret"))}});
    ASSERT_TRUE(pollUntil([&] { return pasteboard->changeCount() > before; }));
    EXPECT_EQ(sync->readText(), (std::variant<std::string, Skip>(Skip::secret)));
    EXPECT_EQ(sync->readImage(), (std::variant<ClipboardImage, Skip>(Skip::secret)));

    // That nothing was reported can't be waited for. A plain copy follows instead: once "marker"
    // is reported, a leaked password would stand before it in texts.
    copyWithXclip(utf8("marker"));
    ASSERT_TRUE(watched.waitForText("marker"));
    std::lock_guard lock(watched.mutex);
    EXPECT_EQ(watched.texts, std::vector<std::string>{"marker"});
    EXPECT_EQ(watched.images, 0);
}

TEST_F(X11ClipboardTest, ThePhonesTextNeverComesBack) {
    Watched watched;
    watched.start(*sync);
    sync->writeText("echo me");
    EXPECT_EQ(pasteWithXclip(), utf8("echo me"));
    // The user copies the same text again elsewhere: still the phone's.
    copyWithXclip(utf8("echo me"));
    // xclip owns the clipboard now, so the echo is told by the text and not by who offers it.
    EXPECT_EQ(sync->readText(), (std::variant<std::string, Skip>(Skip::echo)));
    copyWithXclip(utf8("marker"));
    ASSERT_TRUE(watched.waitForText("marker"));
    std::lock_guard lock(watched.mutex);
    EXPECT_EQ(watched.texts, std::vector<std::string>{"marker"});
}

TEST_F(X11ClipboardTest, CorruptAndHugePicturesAreRefused) {
    copyWithXclip(testing::corruptPng(3'000'000), "image/png");
    EXPECT_EQ(sync->readImage(), (std::variant<ClipboardImage, Skip>(Skip::unsupported)));
    // The picture declares 40000 x 25000 = 1,000,000,000 pixels, about 4 GB at 4 bytes each, and
    // has to be refused rather than decoded at that size.
    copyWithXclip(testing::pngDeclaring(40000, 25000), "image/png");
    EXPECT_EQ(sync->readImage(), (std::variant<ClipboardImage, Skip>(Skip::unsupported)));
    // Still serving.
    copyWithXclip(utf8("alive"));
    EXPECT_EQ(sync->readText(), (std::variant<std::string, Skip>(std::string("alive"))));
}

TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersDoesNotHangReads) {
    // A client that takes the clipboard and then never reads its events.
    Display* dead = XOpenDisplay(server->displayName().c_str());
    ASSERT_NE(dead, nullptr);
    const Window window = XCreateSimpleWindow(dead, DefaultRootWindow(dead), 0, 0, 1, 1, 0, 0, 0);
    const int64_t before = pasteboard->changeCount();
    XSetSelectionOwner(dead, XInternAtom(dead, "CLIPBOARD", False), window, CurrentTime);
    XSync(dead, False);
    ASSERT_TRUE(pollUntil([&] { return pasteboard->changeCount() > before; }));

    auto text = std::async(std::launch::async, [&] { return sync->readText(); });
    ASSERT_EQ(text.wait_for(15s), std::future_status::ready);
    // A request that gets no answer ends as an empty clipboard, for the picture below as for the
    // text.
    EXPECT_EQ(text.get(), (std::variant<std::string, Skip>(Skip::empty)));
    auto image = std::async(std::launch::async, [&] { return sync->readImage(); });
    ASSERT_EQ(image.wait_for(15s), std::future_status::ready);
    EXPECT_EQ(image.get(), (std::variant<ClipboardImage, Skip>(Skip::empty)));

    // Writing takes the clipboard back from it.
    sync->writeText("taken back");
    EXPECT_EQ(pasteWithXclip(), utf8("taken back"));
    // dead stays connected until here, since closing it would destroy its window and leave the
    // clipboard without an owner, not with a silent one.
    XCloseDisplay(dead);
}

}  // namespace
}  // namespace kestrune
