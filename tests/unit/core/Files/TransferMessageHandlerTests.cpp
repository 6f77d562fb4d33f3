// Which side of file transfer each of the phone's transfer messages reaches.
#include "core/Files/TransferMessageHandler.h"
#include "core/Server/SessionMessageRouter.h"
#include "core/Session/Session.h"
#include "tests/fixtures/fakes/FakeSessionParts.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrune {
namespace {

// Stands in for the outgoing side of file transfer and keeps the ids in call order, so a test can
// tell which cancels were passed on to it.
struct Canceller : TransferCancelling {
    void cancel(int64_t id) override { cancelled.push_back(id); }
    std::vector<int64_t> cancelled;
};

// Stands in for the incoming side. Begins, chunks and cancels all go into one list as text, so a
// single comparison checks both what arrived and in which order.
struct Incoming : FileReceiving {
    void begin(int64_t id, const std::string& name, int64_t, const std::optional<std::string>&,
               const std::optional<std::string>&) override {
        calls.push_back("begin " + std::to_string(id) + " " + name);
    }
    void chunk(int64_t id, int64_t seq, ChunkText b64) override {
        calls.push_back("chunk " + std::to_string(id) + " " + std::to_string(seq));
        // Moved, not copied: the string keeps its heap buffer, which the test on buffer identity
        // relies on when it compares data() pointers.
        texts.push_back(std::move(b64));
    }
    void remoteCancel(int64_t id, const std::optional<std::string>&) override {
        calls.push_back("cancel " + std::to_string(id));
    }
    bool holdWhileBacklogged(std::function<void()> onDrained) override {
        // Clears the flag as it takes the hold, so setting backlogged once gives exactly one true.
        // The callback is kept in drained and runs only when the test calls it.
        if (!backlogged) return false;
        backlogged = false;
        drained = std::move(onDrained);
        return true;
    }
    // Answers from a set the test fills by hand. begin() does not add to it, so an id counts as
    // incoming only after the test has said so.
    bool has(int64_t id) override { return active.contains(id); }
    void stop() override {}
    bool backlogged = false;  // the next holdWhileBacklogged holds
    std::function<void()> drained;
    std::set<int64_t> active;
    std::vector<std::string> calls;
    std::vector<ChunkText> texts;
};

// The handler's two callbacks capture this, so a Fixture must stay where it was built. The sender,
// results and logs are declared before the handler because members are initialised in that order.
struct Fixture {
    std::shared_ptr<Canceller> sender = std::make_shared<Canceller>();
    std::shared_ptr<Incoming> receiver = std::make_shared<Incoming>();
    std::vector<std::pair<int64_t, std::optional<std::string>>> results;
    std::vector<std::string> logs;
    TransferMessageHandler handler{sender,
                                   [this](int64_t id, const std::optional<std::string>& path) {
                                       results.emplace_back(id, path);
                                   },
                                   [this](std::string_view line) { logs.emplace_back(line); }};
    std::shared_ptr<testing::RecordingChannel> channel = std::make_shared<testing::RecordingChannel>();
};

TEST(TransferMessageHandler, IncomingGoesToTheReceiverAndCancelsPreferIt) {
    Fixture f;
    // The receiver travels with the session, while the sender was given to the handler itself.
    // That is how one handler reaches both sides.
    Session session(f.channel, nullptr, nullptr, f.receiver);
    f.handler.handle(msg::TransferBegin{3, "a.txt", 5, std::nullopt, std::nullopt}, session);
    f.handler.handle(msg::TransferChunk{3, 0, "AAAA"}, session);
    f.receiver->active = {3};
    // Id 3 is both an incoming and (say) an outgoing transfer: only the incoming one is cancelled.
    f.handler.handle(msg::TransferCancel{3, std::string("user")}, session);
    // Id 4 is not in the active set, so this cancel falls through to the sender. It is also the
    // only one of the two that is logged, with "?" for the missing reason.
    f.handler.handle(msg::TransferCancel{4, std::nullopt}, session);
    EXPECT_EQ(f.receiver->calls, (std::vector<std::string>{"begin 3 a.txt", "chunk 3 0", "cancel 3"}));
    EXPECT_EQ(f.sender->cancelled, std::vector<int64_t>{4});
    EXPECT_EQ(f.logs, std::vector<std::string>{"transfer 4 cancelled by phone: ?"});
    EXPECT_TRUE(f.channel->sent.empty());
}

TEST(TransferMessageHandler, AReceiverThatFallsBehindHoldsTheConnectionUntilItHasCaughtUp) {
    Fixture f;
    Session session(f.channel, nullptr, nullptr, f.receiver);
    f.handler.handle(msg::TransferChunk{3, 0, "AAAA"}, session);
    EXPECT_EQ(f.channel->receiveHolds, 0);
    // The next chunk finds the receiver behind: it is still delivered, and the hold is taken with
    // a callback that will end it.
    f.receiver->backlogged = true;
    f.handler.handle(msg::TransferChunk{3, 1, "AAAA"}, session);
    EXPECT_EQ(f.channel->receiveHolds, 1);
    // Chunks already read while held are handed over without holding twice.
    f.handler.handle(msg::TransferChunk{3, 2, "AAAA"}, session);
    EXPECT_EQ(f.channel->receiveHolds, 1);
    ASSERT_TRUE(f.receiver->drained);
    // Running the stored callback ends the hold, so the count returns from 1 to 0. All three
    // chunks have arrived by then, including the one that caused the hold.
    f.receiver->drained();
    EXPECT_EQ(f.channel->receiveHolds, 0);
    EXPECT_EQ(f.receiver->calls.size(), 3u);
}

TEST(TransferMessageHandler, AChunkTheRouterIsGivenReachesTheReceiverInItsOwnBuffer) {
    Fixture f;
    SessionMessageRouter router({std::make_shared<TransferMessageHandler>(f.sender, nullptr, nullptr)});
    Session session(f.channel, nullptr, nullptr, f.receiver);
    session.saidHello = true;
    // A chunk's text is a third of a megabyte: it moves from the channel to the receiver, never copied.
    Message given = msg::TransferChunk{3, 0, std::string(349528, 'A')};
    // The address is read before the move. A string this long lives on the heap, so moving it
    // hands over the same buffer; a text as short as "AAAA" usually sits inside the string object
    // and would change address.
    const char* text = std::get<msg::TransferChunk>(given).b64.data();
    router.dispatch(std::move(given), session);
    // A message the caller keeps is copied and stays as it was.
    const Message kept = msg::TransferChunk{3, 1, std::string(1000, 'B')};
    router.dispatch(kept, session);
    ASSERT_EQ(f.receiver->texts.size(), 2u);
    EXPECT_EQ(f.receiver->texts[0].data(), text);
    EXPECT_EQ(f.receiver->texts[0], std::string(349528, 'A'));
    EXPECT_EQ(f.receiver->texts[1], std::string(1000, 'B'));
    EXPECT_EQ(std::get<msg::TransferChunk>(kept).b64, std::string(1000, 'B'));
    EXPECT_EQ(f.receiver->calls, (std::vector<std::string>{"chunk 3 0", "chunk 3 1"}));
}

TEST(TransferMessageHandler, ThePhonesWordOnOutgoingFilesReachesTheServer) {
    Fixture f;
    Session session(f.channel, nullptr, nullptr, f.receiver);
    f.handler.handle(msg::TransferProgress{2, 2097152}, session);
    // The path contains a line break. The result callback must get it untouched, while the log
    // shows it as a backslash and n, so that one event stays one log line.
    f.handler.handle(msg::TransferDone{2, std::string("/sdcard/Download/x\n.pdf")}, session);
    // A missing path is still a result: it is passed on as nullopt for id 99 and logged as "?".
    f.handler.handle(msg::TransferDone{99, std::nullopt}, session);
    EXPECT_EQ(f.results, (std::vector<std::pair<int64_t, std::optional<std::string>>>{
                             {2, std::string("/sdcard/Download/x\n.pdf")}, {99, std::nullopt}}));
    EXPECT_EQ(f.logs, (std::vector<std::string>{"transfer 2 progress 2097152",
                                                "transfer 2 done on phone: /sdcard/Download/x\\n.pdf",
                                                "transfer 99 done on phone: ?"}));
}

TEST(TransferMessageHandler, AStoppedSessionDropsIncomingAndCancelsGoToTheSender) {
    Fixture f;
    Session session(f.channel, nullptr, nullptr, f.receiver);
    // Stopped before any message arrives: the begin and the chunk are then dropped without an
    // answer, while the cancel still gets through to the outgoing side.
    session.stop();
    f.handler.handle(msg::TransferBegin{1, "a", 5, std::nullopt, std::nullopt}, session);
    f.handler.handle(msg::TransferChunk{1, 0, "AAAA"}, session);
    f.handler.handle(msg::TransferCancel{1, std::nullopt}, session);
    EXPECT_TRUE(f.receiver->calls.empty());
    EXPECT_EQ(f.sender->cancelled, std::vector<int64_t>{1});
    EXPECT_TRUE(f.channel->sent.empty());
}

}  // namespace
}  // namespace kestrune
