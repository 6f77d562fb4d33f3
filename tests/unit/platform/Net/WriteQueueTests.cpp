// The bounded write queue on its own: which messages it takes, which it drops first, the order they
// come out in, and that every message's completion is handed back exactly once.
#include "platform/Net/WriteQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

// A queue whose messages are named; completions count per name.
class WriteQueueTest : public ::testing::Test {
protected:
    // Queues one named message in the fixture's queue. The returned admission still holds the
    // completions of whatever was dropped; nothing runs them here, so a test that wants a drop
    // counted must pass `dropped` to completedBy().
    WriteQueue::Admission push(const std::string& name, std::size_t size, WriteClass writeClass) {
        // One byte more than the message: every body, even an empty one, has its own address.
        auto body = std::make_shared<std::vector<std::uint8_t>>(size + 1);
        // The body's address identifies the message later, in nameOf(). That works only while no
        // address is used twice, which is why bodies_ holds on to each body until the test ends.
        names_[body->data()] = name;
        bodies_.push_back(body);
        // The view covers `size` bytes and leaves out the extra one, and the head is empty, so
        // push("m1", 60, ...) weighs exactly 60 against the bounds.
        auto message = OutgoingMessage::headAndBody({}, body, {body->data(), size});
        // The name is captured by copy because the completion can run long after this call has
        // returned.
        return queue_.push(std::move(message), writeClass, [this, name] {
            ++completed_[name];
            log_.push_back(name);
        });
    }

    static void run(const WriteQueue::Completions& completions) {
        for (const auto& completion : completions) completion();
    }

    // Runs the completions: the names of their messages, in the order they ran.
    std::vector<std::string> completedBy(const WriteQueue::Completions& completions) {
        // Only the log starts afresh; completed_ keeps counting across calls, so a completion
        // handed back twice shows up as a count of 2.
        log_.clear();
        run(completions);
        return log_;
    }

    // Encrypts and writes everything queued, in slices of at most `slice` bytes; the names in the
    // order they came out.
    std::vector<std::string> drain(std::size_t slice = 1 << 20) {
        std::vector<std::string> order;
        // The guard ends the loop even if the queue never runs dry, so a broken queue fails the
        // test instead of hanging it.
        for (int guard = 0; guard < 10000; ++guard) {
            auto next = queue_.next(slice);
            if (!next.message) break;
            // A message cut into slices is named once, at the slice that starts at offset 0.
            if (next.offset == 0) order.push_back(nameOf(*next.message));
            queue_.encrypted(next);
        }
        // Completions come in two steps: writing() moves the encrypted messages on to being
        // written, and written() then hands back their completions. They go to log_, which is not
        // cleared here.
        queue_.writing();
        run(queue_.written());
        return order;
    }

    std::string nameOf(const OutgoingMessage& message) {
        auto found = names_.find(message.body().data());
        return found == names_.end() ? "?" : found->second;
    }

    // The tests' arithmetic rests on these bounds: 100 bytes for queued media, 200 for media and
    // control together. Members are built in order of declaration, so limits_ has to stay above
    // queue_.
    ConnectionLimits limits_ = [] {
        ConnectionLimits limits;
        limits.mediaQueueBytes = 100;
        limits.queueBytes = 200;
        return limits;
    }();
    WriteQueue queue_{limits_};
    std::map<const std::uint8_t*, std::string> names_;
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> bodies_;
    std::map<std::string, int> completed_;
    std::vector<std::string> log_;
};

TEST_F(WriteQueueTest, MediaIsRefusedAtEitherBoundAndControlStillFits) {
    struct Case {
        const char* name;
        std::size_t queuedControl;
        std::size_t mediaSize;
        bool taken;
    };
    // Both bounds are inclusive: 120 + 80 = 200 is taken. In the last case 60 bytes would pass the
    // media bound, but 150 + 60 = 210 exceeds the whole bound.
    const std::vector<Case> cases = {
        {"media up to its own bound", 0, 100, true},
        {"media past its own bound", 0, 101, false},
        {"media up to the whole bound", 120, 80, true},
        {"media past the whole bound", 150, 60, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteQueue queue(limits_);
        int refused = 0;
        auto body = std::make_shared<std::vector<std::uint8_t>>(c.queuedControl + c.mediaSize);
        if (c.queuedControl > 0) {
            auto control = OutgoingMessage::headAndBody({}, body, {body->data(), c.queuedControl});
            EXPECT_TRUE(queue.push(std::move(control), WriteClass::control, [] {}).dropped.empty());
        }
        // Both messages share one buffer; the media part starts right behind the control bytes.
        auto media = OutgoingMessage::headAndBody({}, body, {body->data() + c.queuedControl, c.mediaSize});
        auto admission = queue.push(std::move(media), WriteClass::media, [&] { ++refused; });
        // Refused media is an ordinary drop: it comes back in `dropped` and does not count as
        // overflow, which is kept for control messages.
        EXPECT_FALSE(admission.overflow);
        run(admission.dropped);
        EXPECT_EQ(refused, c.taken ? 0 : 1);
    }
}

TEST_F(WriteQueueTest, ControlDropsQueuedMediaOldestFirstUntilItFits) {
    // Media now stands at 60 + 40 = 100, exactly its bound, and the whole queue at 150.
    push("m1", 60, WriteClass::media);
    push("c1", 50, WriteClass::control);
    push("m2", 40, WriteClass::media);
    // The media bound: 130 > 100.
    EXPECT_EQ(completedBy(push("m3", 30, WriteClass::media).dropped), (std::vector<std::string>{"m3"}));
    // 150 queued: a 100-byte control message needs 50 more bytes: m1 (60) goes, m2 stays.
    auto admission = push("c2", 100, WriteClass::control);
    EXPECT_FALSE(admission.overflow);
    EXPECT_EQ(completedBy(admission.dropped), (std::vector<std::string>{"m1"}));
    // With m1 gone the queue holds 50 + 40 + 100 = 190 bytes. The survivors keep the order they
    // were pushed in; control does not overtake media.
    EXPECT_EQ(drain(), (std::vector<std::string>{"c1", "m2", "c2"}));
    EXPECT_EQ(completed_, (std::map<std::string, int>{{"c1", 1}, {"c2", 1}, {"m1", 1}, {"m2", 1}, {"m3", 1}}));
}

TEST_F(WriteQueueTest, ControlThatCannotFitOverflowsAfterDroppingAllMediaAndTakesNothingMore) {
    // The queue fills to 120 + 30 + 30 = 180. Even without any media, c2 would make it 120 + 90 =
    // 210, over the whole bound of 200.
    push("c1", 120, WriteClass::control);
    push("m1", 30, WriteClass::media);
    push("m2", 30, WriteClass::media);
    auto admission = push("c2", 90, WriteClass::control);
    EXPECT_TRUE(admission.overflow);
    EXPECT_FALSE(admission.wake);
    // Every queued media message went first, then the message that did not fit.
    EXPECT_EQ(completedBy(admission.dropped), (std::vector<std::string>{"m1", "m2", "c2"}));
    // By size c3 would fit, since 120 + 1 is far below 200. It is refused because the overflow has
    // closed the queue to new messages.
    auto late = push("c3", 1, WriteClass::control);
    EXPECT_EQ(completedBy(late.dropped), (std::vector<std::string>{"c3"}));
    // What was queued before still comes out, or is handed back when abandoned.
    EXPECT_EQ(completedBy(queue_.abandon()), (std::vector<std::string>{"c1"}));
}

TEST_F(WriteQueueTest, MessagesComeOutInOrderInSlicesAndCompleteOnlyOnceWritten) {
    push("a", 25, WriteClass::control);
    push("empty", 0, WriteClass::media);
    push("b", 10, WriteClass::media);
    std::vector<std::pair<std::string, std::size_t>> slices;
    for (int guard = 0; guard < 100; ++guard) {
        // A slice never spans two messages: the 25 bytes of "a" give 10, 10 and 5, and the last
        // slice is not filled up from "b". The empty message still gets a slice of its own, with
        // length 0, so it keeps its place in the order.
        auto next = queue_.next(10);
        if (!next.message) break;
        slices.emplace_back(nameOf(*next.message), next.length);
        queue_.encrypted(next);
    }
    EXPECT_EQ(slices, (std::vector<std::pair<std::string, std::size_t>>{
                          {"a", 10}, {"a", 10}, {"a", 5}, {"empty", 0}, {"b", 10}}));
    EXPECT_TRUE(queue_.nothingToEncrypt());
    EXPECT_TRUE(queue_.hasEncrypted());
    // Encryption alone completes nothing; the completions wait for written().
    EXPECT_TRUE(completed_.empty());
    queue_.writing();
    EXPECT_FALSE(queue_.hasEncrypted());
    EXPECT_EQ(completedBy(queue_.written()), (std::vector<std::string>{"a", "empty", "b"}));
    // The completions were moved out by the first call, so a second one finds none to hand back.
    EXPECT_TRUE(queue_.written().empty());
}

TEST_F(WriteQueueTest, EncryptedMessagesWithoutBytesCompleteAtOnce) {
    push("empty", 0, WriteClass::control);
    auto next = queue_.next(100);
    ASSERT_NE(next.message, nullptr);
    EXPECT_EQ(next.length, 0u);
    queue_.encrypted(next);
    // takeEncrypted() hands back the completions directly, without the writing() and written()
    // steps, for the case where encryption left no bytes to write.
    EXPECT_EQ(completedBy(queue_.takeEncrypted()), (std::vector<std::string>{"empty"}));
    EXPECT_FALSE(queue_.hasEncrypted());
}

TEST_F(WriteQueueTest, StopDropsQueuedMediaKeepsControlAndRefusesNewMessages) {
    push("m1", 10, WriteClass::media);
    push("c1", 10, WriteClass::control);
    push("m2", 10, WriteClass::media);
    push("c2", 10, WriteClass::control);
    // Control messages queued before the stop stay and still come out in drain(), while c3, pushed
    // after it, is refused at once.
    EXPECT_EQ(completedBy(queue_.stop()), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(completedBy(push("c3", 1, WriteClass::control).dropped), (std::vector<std::string>{"c3"}));
    EXPECT_EQ(drain(), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(completed_, (std::map<std::string, int>{{"c1", 1}, {"c2", 1}, {"c3", 1}, {"m1", 1}, {"m2", 1}}));
}

TEST_F(WriteQueueTest, AbandonHandsBackEveryStageOnceFromWrittenToQueued) {
    push("writing", 10, WriteClass::control);
    queue_.encrypted(queue_.next(100));
    // Each message has to reach its stage before the next is pushed. Calling writing() here keeps
    // the first one apart from "encrypted", which would otherwise be moved along with it.
    queue_.writing();
    push("encrypted", 10, WriteClass::media);
    queue_.encrypted(queue_.next(100));
    push("current", 30, WriteClass::control);
    queue_.encrypted(queue_.next(10));  // a third of it
    push("queued", 10, WriteClass::media);
    // From the message being written to the last queued: the oldest first.
    EXPECT_EQ(completedBy(queue_.abandon()), (std::vector<std::string>{"writing", "encrypted", "current", "queued"}));
    // Everything was handed over by the first call, so neither a second abandon() nor a late
    // written() may return a completion again.
    EXPECT_TRUE(queue_.abandon().empty());
    EXPECT_TRUE(queue_.written().empty());
    EXPECT_TRUE(queue_.nothingToEncrypt());
    EXPECT_EQ(completedBy(push("late", 1, WriteClass::control).dropped), (std::vector<std::string>{"late"}));
    for (const auto& [name, count] : completed_) EXPECT_EQ(count, 1) << name;
}

TEST_F(WriteQueueTest, OneWakeUpUntilTheOwnerRuns) {
    EXPECT_TRUE(push("a", 1, WriteClass::control).wake);
    // The wake-up asked for by "a" is still outstanding, so "b" needs none.
    EXPECT_FALSE(push("b", 1, WriteClass::control).wake);
    queue_.woken();
    // woken() alone rearms the wake-up: "a" and "b" are still queued, yet the next push asks
    // again.
    EXPECT_TRUE(push("c", 1, WriteClass::media).wake);
    queue_.woken();
    drain();
    // A refused message on an empty queue wakes nobody.
    EXPECT_FALSE(push("huge", 1000, WriteClass::media).wake);
}

TEST_F(WriteQueueTest, BytesTakenForEncryptionLeaveTheBound) {
    push("m1", 100, WriteClass::media);
    EXPECT_EQ(completedBy(push("m2", 1, WriteClass::media).dropped), (std::vector<std::string>{"m2"}));
    queue_.encrypted(queue_.next(1000));
    // m1 is on its way out: the media bound is free again, and so is the whole bound.
    EXPECT_TRUE(push("m3", 100, WriteClass::media).dropped.empty());
    // 100 bytes of m3 and 100 of c1 fill the whole bound of 200 exactly, which works only if m1's
    // bytes no longer count.
    EXPECT_TRUE(push("c1", 100, WriteClass::control).dropped.empty());
    // Leaving the bound is not completion: m1 is encrypted but not yet written.
    EXPECT_EQ(completed_["m1"], 0);
    log_.clear();
    EXPECT_EQ(drain(), (std::vector<std::string>{"m3", "c1"}));
    // The writing() call in drain() also takes m1, encrypted earlier, so its completion runs first
    // although drain() never saw it as a slice.
    EXPECT_EQ(log_, (std::vector<std::string>{"m1", "m3", "c1"}));
}

TEST_F(WriteQueueTest, SendersOnManyThreadsEachGetOneCompletion) {
    ConnectionLimits limits;
    // With 8-byte messages this is room for 8 media messages, or 16 in all, so senders can hit the
    // bounds. The test does not depend on how many get through, only on one completion for each.
    limits.mediaQueueBytes = 64;
    limits.queueBytes = 128;
    WriteQueue queue(limits);
    constexpr int threads = 4;
    constexpr int perThread = 500;
    // Plain ints are enough: the completions that change them run on this thread, after the
    // senders have been joined.
    std::vector<std::vector<int>> counts(threads, std::vector<int>(perThread, 0));
    auto body = std::make_shared<std::vector<std::uint8_t>>(8);
    std::atomic<int> finished{0};
    // One list per sender, sized before the threads start, so each thread appends to its own
    // without a lock.
    std::vector<WriteQueue::Completions> handedBack(threads);
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                auto message = OutgoingMessage::headAndBody({}, body, {body->data(), body->size()});
                auto writeClass = i % 3 == 0 ? WriteClass::control : WriteClass::media;
                auto admission = queue.push(std::move(message), writeClass, [&counts, t, i] { ++counts[t][i]; });
                for (auto& completion : admission.dropped) handedBack[t].push_back(std::move(completion));
            }
            ++finished;
        });
    }
    // The owner drains meanwhile, until the senders are done and nothing is left.
    WriteQueue::Completions done;
    for (int guard = 0; guard < 50000000; ++guard) {
        // The order of the checks matters. A sender may push and finish just after next() came
        // back empty, so nothingToEncrypt() is asked once more after `finished` is seen complete.
        auto next = queue.next(64);
        if (next.message) {
            queue.encrypted(next);
            queue.writing();
            for (auto& completion : queue.written()) done.push_back(std::move(completion));
        } else if (finished == threads && queue.nothingToEncrypt()) {
            break;
        }
    }
    for (auto& sender : senders) sender.join();
    // Joining comes first, so no push can follow this abandon(), which collects whatever the loop
    // left behind.
    for (auto& completion : queue.abandon()) done.push_back(std::move(completion));
    run(done);
    for (auto& completions : handedBack) run(completions);
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i) EXPECT_EQ(counts[t][i], 1) << "thread " << t << " message " << i;
}

}  // namespace
}  // namespace kestrune
