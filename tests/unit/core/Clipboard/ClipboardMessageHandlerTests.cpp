/*
 * Checks how clipboard contents travel between the desktop and a phone through one message
 * handler. Desktop changes arrive as callbacks, wait in a task queue and go out on the session's
 * channel under increasing ids, while phone messages are handled at once and answered under the id
 * they carry. The fixture swaps the clipboard and channel for recording fakes and runs queued
 * tasks only on demand, so each test can look at the state before and after a task.
 */
#include "core/Clipboard/ClipboardMessageHandler.h"
#include "platform/Crypto/Base64.h"
#include "tests/fixtures/env/TestImages.h"
#include "tests/fixtures/fakes/FakeClipboardAccess.h"
#include "tests/fixtures/fakes/FakeSessionParts.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using testing::FakeClipboardAccess;
using testing::RecordingChannel;
using Skip = ClipboardSkipReason;

// Owns the fake clipboard, the task queue and the log that the handler writes to.
class ClipboardMessageHandlerTest : public ::testing::Test {
protected:
    // Both callbacks capture the fixture, so the handler must not be used after the fixture is
    // gone.
    std::shared_ptr<ClipboardMessageHandler> makeHandler() {
        // The server's queue: tasks run when the test says so.
        return std::make_shared<ClipboardMessageHandler>(
            clipboard, [this](SerialQueue::Task task) { pending.push_back(std::move(task)); },
            [this](std::string_view line) { logLines.emplace_back(line); });
    }
    // The tasks are moved out before running, so one that posts another does not change the vector
    // being looped over; the new task waits for the next call.
    void runPending() {
        auto tasks = std::move(pending);
        pending.clear();
        for (auto& task : tasks) task();
    }
    // The channel comes back through the reference so that the test can inspect what the session
    // sent.
    std::shared_ptr<Session> makeSession(std::shared_ptr<RecordingChannel>& channel) {
        channel = std::make_shared<RecordingChannel>();
        return std::make_shared<Session>(channel);
    }
    msg::ClipboardItem item(int64_t id, std::string format, std::optional<std::string> text = std::nullopt,
                            std::optional<std::string> b64 = std::nullopt) {
        return msg::ClipboardItem{id, std::move(format), std::move(text), std::move(b64), std::nullopt};
    }

    std::shared_ptr<FakeClipboardAccess> clipboard = std::make_shared<FakeClipboardAccess>();
    std::vector<SerialQueue::Task> pending;
    std::vector<std::string> logLines;
};

TEST_F(ClipboardMessageHandlerTest, HelloSendsTheTextAndIdsGoOnAcrossSessions) {
    auto handler = makeHandler();
    std::shared_ptr<RecordingChannel> first;
    auto session = makeSession(first);
    clipboard->text = std::string("on the desktop");
    // The current text goes out directly under id 1, with nothing run from the queue.
    handler->beginSync(session);
    EXPECT_EQ(first->messagesOf<msg::ClipboardItem>(), (std::vector<msg::ClipboardItem>{
                                                           item(1, "text", "on the desktop")}));
    EXPECT_TRUE(clipboard->watching);

    // A local copy and a local picture go out under the next ids, from the server's queue.
    clipboard->textHandler("copied");
    // The callback has only queued its work, so the channel still holds just the first message.
    EXPECT_EQ(first->messagesOf<msg::ClipboardItem>().size(), 1u);
    runPending();
    const auto png = testing::noisePng(4, 4);
    clipboard->imageHandler(ClipboardImage{ClipboardImage::Kind::png, png});
    runPending();
    auto sent = first->messagesOf<msg::ClipboardItem>();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], item(2, "text", "copied"));
    EXPECT_EQ(sent[2], item(3, "imagePng", std::nullopt, base64::encode(png)));

    // A new session: the numbering goes on, the callbacks are bound to the newer session, and the old
    // session's pending sends die with it.
    clipboard->textHandler("late");
    std::shared_ptr<RecordingChannel> second;
    auto next = makeSession(second);
    // The queued "late" task must find its session gone. A handler or task that kept the session
    // alive would send it as a fourth message on the first channel.
    session.reset();
    runPending();
    // A skip reason in place of text means the new session starts without any message.
    clipboard->text = Skip::secret;
    handler->beginSync(next);
    EXPECT_TRUE(second->messagesOf<msg::ClipboardItem>().empty());
    clipboard->textHandler("again");
    runPending();
    // The next id is 4: neither the lost "late" text nor the skipped secret used up a number.
    EXPECT_EQ(second->messagesOf<msg::ClipboardItem>(), (std::vector<msg::ClipboardItem>{item(4, "text", "again")}));
    EXPECT_EQ(first->messagesOf<msg::ClipboardItem>().size(), 3u);
    EXPECT_EQ(clipboard->watchStarts, 2);
}

TEST_F(ClipboardMessageHandlerTest, RequestsAreAnsweredUnderTheirOwnId) {
    auto handler = makeHandler();
    std::shared_ptr<RecordingChannel> channel;
    auto session = makeSession(channel);
    const auto png = testing::noisePng(4, 4);
    // Each case sets what the clipboard returns for text and for a picture. Text is preferred, a
    // picture is sent when the text is unsupported, and otherwise the answer is a refusal. In the
    // echo case the two reasons differ, and the text's reason is the one reported.
    const struct {
        const char* name;
        std::variant<std::string, Skip> text;
        std::variant<ClipboardImage, Skip> image;
        Message expected;
    } cases[] = {
        {"text", std::string("hi"), Skip::empty, item(7, "text", "hi")},
        {"only a picture", Skip::unsupported, ClipboardImage{ClipboardImage::Kind::png, png},
         item(7, "imagePng", std::nullopt, base64::encode(png))},
        {"a picture that cannot be sent", Skip::unsupported, Skip::unsupported,
         msg::ClipboardResult{7, false, "unsupported"}},
        {"a password", Skip::secret, Skip::secret, msg::ClipboardResult{7, false, "secret"}},
        {"the phone's own text", Skip::echo, Skip::empty, msg::ClipboardResult{7, false, "echo"}},
        {"nothing", Skip::empty, Skip::empty, msg::ClipboardResult{7, false, "empty"}},
    };
    for (const auto& c : cases) {
        clipboard->text = c.text;
        clipboard->image = c.image;
        // Clearing the channel first lets the comparison prove that each request gets exactly one
        // answer.
        channel->sent.clear();
        handler->handle(item(7, "request"), *session);
        EXPECT_EQ(channel->messages(), std::vector<Message>{c.expected}) << c.name;
    }
    // Answers reuse the request's id 7, so the handler's own numbering has not moved.
    EXPECT_EQ(handler->lastId(), 0);
}

TEST_F(ClipboardMessageHandlerTest, PhoneItemsAreWrittenAndEachGetsOneAnswer) {
    auto handler = makeHandler();
    std::shared_ptr<RecordingChannel> channel;
    auto session = makeSession(channel);
    const auto png = testing::noisePng(4, 4);
    const auto jpeg = testing::noiseJpeg(16, 16);
    // Bytes that do not match the named format, broken Base64 and a picture declaring 40000 ×
    // 25000 pixels, a billion, are all answered "too_large". An unknown format or a missing
    // payload is answered "unsupported" instead.
    const struct {
        const char* name;
        msg::ClipboardItem item;
        msg::ClipboardResult expected;
    } cases[] = {
        {"text", item(1, "text", "from phone"), {1, true, std::nullopt}},
        {"a PNG", item(2, "imagePng", std::nullopt, base64::encode(png)), {2, true, std::nullopt}},
        {"PNG bytes said to be JPEG", item(3, "imageJpeg", std::nullopt, base64::encode(png)), {3, false, "too_large"}},
        {"not Base64", item(4, "imagePng", std::nullopt, "%%%"), {4, false, "too_large"}},
        {"a billion pixels", item(5, "imagePng", std::nullopt, base64::encode(testing::pngDeclaring(40000, 25000))),
         {5, false, "too_large"}},
        {"an unknown format", item(6, "rtf", "x"), {6, false, "unsupported"}},
        {"text without text", item(7, "text"), {7, false, "unsupported"}},
        {"a picture without bytes", item(8, "imagePng"), {8, false, "unsupported"}},
        {"a JPEG", item(9, "imageJpeg", std::nullopt, base64::encode(jpeg)), {9, true, std::nullopt}},
    };
    for (const auto& c : cases) {
        channel->sent.clear();
        handler->handle(c.item, *session);
        EXPECT_EQ(channel->messages(), std::vector<Message>{c.expected}) << c.name;
    }
    // Of the nine items just one text and two pictures reach the clipboard, so a refused item is
    // never written, not even in part.
    EXPECT_EQ(clipboard->writtenTexts, std::vector<std::string>{"from phone"});
    ASSERT_EQ(clipboard->writtenImages.size(), 2u);
    EXPECT_EQ(clipboard->writtenImages[0], (ClipboardImage{ClipboardImage::Kind::png, png}));
    EXPECT_EQ(clipboard->writtenImages[1].kind, ClipboardImage::Kind::jpeg);
    // The size is that of the payload: "from phone" is 10 bytes, and a picture is counted after
    // decoding, not by its longer Base64 text.
    EXPECT_EQ(logLines[0], "clipboard 1: phone→desktop 10B");
    EXPECT_EQ(logLines[1], "clipboard 2: phone→desktop image " + std::to_string(png.size()) + "B");
}

TEST_F(ClipboardMessageHandlerTest, PhoneResultsAreOnlyLogged) {
    auto handler = makeHandler();
    std::shared_ptr<RecordingChannel> channel;
    auto session = makeSession(channel);
    // A result is itself an answer, so replying to it could start an endless exchange; the channel
    // must stay empty.
    handler->handle(msg::ClipboardResult{3, true, std::nullopt}, *session);
    handler->handle(msg::ClipboardResult{4, false, "bad\nline"}, *session);
    EXPECT_TRUE(channel->messages().empty());
    // A missing reason is logged as a dash. The line break inside the phone's reason is written as
    // a backslash and n, so text from the other side cannot split one log entry into two.
    EXPECT_EQ(logLines, (std::vector<std::string>{"clipboard 3 ack ok=true reason=-",
                                                  "clipboard 4 ack ok=false reason=bad\\nline"}));
}

}  // namespace
}  // namespace kestrune
