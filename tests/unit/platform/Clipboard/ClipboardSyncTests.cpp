/*
 * Runs ClipboardSync against a fake pasteboard, once through direct reads and writes and once
 * through its watch. Direct reads return either the content or the reason it was skipped, which
 * the tables compare row by row. In the watch tests, handlers collect what arrives in a Reports
 * object while the test thread waits with a timeout. Text written by the sync itself must come
 * back as an echo, and must not be reported by the watch.
 */
#include "platform/Clipboard/ClipboardSync.h"
#include "tests/fixtures/env/TestImages.h"
#include "tests/fixtures/fakes/FakePasteboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

namespace kestrune {
namespace {

using testing::FakePasteboard;
using Skip = ClipboardSkipReason;
using Items = std::vector<std::pair<std::string, std::string>>;

// Pasteboard items hold their data as strings; building from the iterator range keeps zero bytes
// inside a picture.
std::string asString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What the watch reported, waited on with a bound.
struct Reports {
    // Guards both vectors, which the handlers fill while the test thread waits or compares.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    std::vector<ClipboardImage> images;

    void addText(const std::string& text) {
        std::lock_guard lock(mutex);
        texts.push_back(text);
        changed.notify_all();
    }
    void addImage(const ClipboardImage& image) {
        std::lock_guard lock(mutex);
        images.push_back(image);
        changed.notify_all();
    }
    // The counts are minimums and both must be met. The predicate is tested before sleeping, so a
    // report that arrived earlier is not missed; false means the timeout passed first.
    bool waitFor(std::size_t textCount, std::size_t imageCount, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout,
                                [&] { return texts.size() >= textCount && images.size() >= imageCount; });
    }
};

class ClipboardSyncTest : public ::testing::Test {
protected:
    // Declared before sync, whose initializer uses it. Each test gets a new pair, so no remembered
    // echo carries over.
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::shared_ptr<ClipboardSync> sync = std::make_shared<ClipboardSync>(pasteboard, 0.02);
};

// UTF-8 wins over STRING even when STRING is listed first, and a lone STRING is converted from
// Latin-1: the byte E9 becomes C3 A9. A password hint outranks readable text. Text one byte over
// the limit is refused whole, not cut, and content that does not list its types is still read.
TEST_F(ClipboardSyncTest, ReadTextFollowsTheRules) {
    const std::string limit(ClipboardSync::maxTextBytes, 'x');
    const struct {
        const char* name;
        Items items;
        bool listsTypes;
        std::variant<std::string, Skip> expected;
    } cases[] = {
        {"plain text", {{"UTF8_STRING", "héllo"}}, true, std::string("héllo")},
        {"the MIME text type", {{"text/plain;charset=utf-8", "mime"}}, true, std::string("mime")},
        {"UTF-8 preferred", {{"STRING", "latin"}, {"UTF8_STRING", "utf8"}}, true, std::string("utf8")},
        {"Latin-1 only", {{"STRING", "caf\xE9"}}, true, std::string("café")},
        {"concealed", {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}}, true, Skip::secret},
        {"no text type", {{"image/png", "png"}}, true, Skip::unsupported},
        {"empty text", {{"UTF8_STRING", ""}}, true, Skip::empty},
        {"exactly the limit", {{"UTF8_STRING", limit}}, true, limit},
        {"one byte over", {{"UTF8_STRING", limit + "y"}}, true, Skip::unsupported},
        {"types not listed", {{"UTF8_STRING", "unlisted"}}, false, std::string("unlisted")},
    };
    for (const auto& c : cases) {
        pasteboard->set(c.items, c.listsTypes);
        EXPECT_EQ(sync->readText(), c.expected) << c.name;
    }
    pasteboard->clear();
    // The variant is spelled out because its comparison operator is a template and does not
    // convert a bare Skip.
    EXPECT_EQ(sync->readText(), (std::variant<std::string, Skip>(Skip::empty)));
}

TEST_F(ClipboardSyncTest, PhoneTextIsOfferedAsTextAndNeverComesBack) {
    sync->writeText("from the phone ü");
    EXPECT_EQ(pasteboard->offeredTypes(),
              (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8", "STRING"}));
    // The ü is two bytes in UTF-8 (C3 BC) but the single byte FC in Latin-1, so STRING must carry
    // converted bytes, not a copy of the UTF-8 text.
    EXPECT_EQ(pasteboard->bytesOf("STRING"), "from the phone \xFC");
    EXPECT_EQ(sync->readText(), (std::variant<std::string, Skip>(Skip::echo)));

    // Text outside Latin-1 is not offered as STRING.
    sync->writeText("→");
    EXPECT_EQ(pasteboard->offeredTypes(), (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8"}));

    // The user copying the phone's text later is still an echo.
    pasteboard->set({{"UTF8_STRING", "→"}});
    // This content was set on the pasteboard directly, not through the sync, so an echo is
    // recognised by its text and not by who placed it.
    EXPECT_EQ(sync->readText(), (std::variant<std::string, Skip>(Skip::echo)));
}

// PNG wins whatever the order of the offers, and the bytes come back unchanged. A type name alone
// is not enough: data labelled image/png that is not a picture counts as unsupported.
TEST_F(ClipboardSyncTest, ReadImagePrefersPngAndKeepsTheRules) {
    const auto png = testing::noisePng(20, 10);
    const auto jpeg = testing::noiseJpeg(40, 30);
    ASSERT_FALSE(jpeg.empty());
    const struct {
        const char* name;
        Items items;
        std::variant<ClipboardImage, Skip> expected;
    } cases[] = {
        {"PNG", {{"image/png", asString(png)}}, ClipboardImage{ClipboardImage::Kind::png, png}},
        {"JPEG", {{"image/jpeg", asString(jpeg)}}, ClipboardImage{ClipboardImage::Kind::jpeg, jpeg}},
        {"PNG first", {{"image/jpeg", asString(jpeg)}, {"image/png", asString(png)}},
         ClipboardImage{ClipboardImage::Kind::png, png}},
        {"concealed", {{"image/png", asString(png)}, {"x-kde-passwordManagerHint", "secret"}}, Skip::secret},
        {"other formats", {{"image/bmp", "BM..."}}, Skip::unsupported},
        {"not a picture", {{"image/png", "not a png"}}, Skip::unsupported},
        {"nothing", {}, Skip::empty},
    };
    for (const auto& c : cases) {
        pasteboard->set(c.items);
        EXPECT_EQ(sync->readImage(), c.expected) << c.name;
    }
}

TEST_F(ClipboardSyncTest, PhonePicturesAreWrittenWithAPngForJpegs) {
    const auto jpeg = testing::noiseJpeg(40, 30);
    sync->writeImage({ClipboardImage::Kind::jpeg, jpeg});
    EXPECT_EQ(pasteboard->offeredTypes(), (std::vector<std::string>{"image/jpeg", "image/png"}));
    const auto png = pasteboard->bytesOf("image/png");
    // Sniffing the second offer proves that it was really converted, and is not the JPEG bytes
    // under another type name.
    EXPECT_EQ(ClipboardImage::sniff(std::vector<uint8_t>(png.begin(), png.end())), ClipboardImage::Kind::png);

    const auto picture = testing::noisePng(8, 8);
    sync->writeImage({ClipboardImage::Kind::png, picture});
    // A PNG needs no second form, and the earlier JPEG offer has been replaced.
    EXPECT_EQ(pasteboard->offeredTypes(), (std::vector<std::string>{"image/png"}));
}

TEST_F(ClipboardSyncTest, TheWatchReportsLocalChangesOnly) {
    Reports reports;
    sync->setImageHandler([&](const ClipboardImage& image) { reports.addImage(image); });
    // A change made before watching is noticed by the first check.
    pasteboard->set({{"UTF8_STRING", "before"}});
    sync->startWatch([&](const std::string& text) { reports.addText(text); });
    ASSERT_TRUE(reports.waitFor(1, 0, std::chrono::seconds(5)));

    // The phone's own write and a later copy of the same text are not reported.
    sync->writeText("phone");
    // Waiting for the watch between changes keeps the next one from replacing this content before
    // it was looked at; otherwise the absence of a report would prove nothing.
    ASSERT_TRUE(pasteboard->waitForWatch(std::chrono::seconds(5)));
    pasteboard->set({{"UTF8_STRING", "phone"}});
    ASSERT_TRUE(pasteboard->waitForWatch(std::chrono::seconds(5)));
    // A picture is reported through the image handler.
    const auto png = testing::noisePng(8, 8);
    pasteboard->set({{"image/png", asString(png)}});
    // "before" already satisfies the text count, so this waits for the picture alone. A wrongly
    // reported "phone" would not show here, only in the exact comparison after the watch stops.
    ASSERT_TRUE(reports.waitFor(1, 1, std::chrono::seconds(5)));
    pasteboard->set({{"UTF8_STRING", "copied"}});
    ASSERT_TRUE(reports.waitFor(2, 1, std::chrono::seconds(5)));
    sync->stopWatch();
    {
        // The inner scope releases this lock before waitFor takes the same mutex again; a
        // std::mutex locked twice by one thread would deadlock.
        std::lock_guard lock(reports.mutex);
        EXPECT_EQ(reports.texts, (std::vector<std::string>{"before", "copied"}));
        EXPECT_EQ(reports.images[0].data, png);
    }

    // Stopped: nothing is read, however the content changes.
    const int readsBefore = [&] {
        std::lock_guard lock(pasteboard->mutex);
        return pasteboard->reads;
    }();
    pasteboard->set({{"UTF8_STRING", "unwatched"}});
    // Two texts are held, so a third can only come from a watch still running. Success means
    // waiting out the full 200 ms.
    EXPECT_FALSE(reports.waitFor(3, 1, std::chrono::milliseconds(200)));
    std::lock_guard lock(pasteboard->mutex);
    // An equal read count shows that the content was not even fetched, which missing reports alone
    // would not prove.
    EXPECT_EQ(pasteboard->reads, readsBefore);
}

TEST_F(ClipboardSyncTest, SecretsAndEmptyContentAreNeverReported) {
    Reports reports;
    sync->setImageHandler([&](const ClipboardImage& image) { reports.addImage(image); });
    sync->startWatch([&](const std::string& text) { reports.addText(text); });
    const Items refused[] = {
        {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}},
        {},
        {{"image/png", asString(testing::noisePng(4, 4))}, {"x-kde-passwordManagerHint", "secret"}},
        {{"UTF8_STRING", ""}},
        {{"image/bmp", "BM"}},
    };
    for (const auto& items : refused) {
        pasteboard->set(items);
        // Each refused item has to be seen by the watch before the next replaces it, or it would
        // go untested.
        ASSERT_TRUE(pasteboard->waitForWatch(std::chrono::seconds(5)));
    }
    // The marker shows that the watch still runs and reports after the refusals. As texts are
    // appended in order, any wrongly reported one would stand before it and break the comparison.
    pasteboard->set({{"UTF8_STRING", "marker"}});
    ASSERT_TRUE(reports.waitFor(1, 0, std::chrono::seconds(5)));
    std::lock_guard lock(reports.mutex);
    EXPECT_EQ(reports.texts, (std::vector<std::string>{"marker"}));
    EXPECT_TRUE(reports.images.empty());
}

}  // namespace
}  // namespace kestrune
