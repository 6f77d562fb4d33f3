/*
 * Drives MicPlayer with a scripted PcmPlayback, so byte decoding, queueing and shutdown are
 * checked without a sound device. Bytes given to feed come out as samples in FakePlayback::write,
 * which records them in a FakeOutput that the test also holds. Playback runs apart from the
 * caller, so the tests wait on condition variables for an effect before they compare results. Log
 * lines form a second signal: the fixture collects them, and some tests wait for one to know that
 * a start has succeeded or failed.
 */
#include "core/Media/Audio/MicPlayer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// What the fake output received, shared with the test.
struct FakeOutput {
    // Guards the fields below, which the playback side changes while the test waits on them.
    // Settings such as openError and blockWrites are set without it only before a player exists.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int16_t> played;
    int opens = 0;
    int openedRate = 0;
    int openedChannels = 0;
    bool closed = false;
    bool interrupted = false;
    std::string openError;   // open throws with it when set
    bool blockWrites = false;  // writes wait until cleared or interrupted
    int writesInProgress = 0;

    template <typename Pred>
    bool waitFor(Pred pred) {
        // The predicate runs with the mutex held, so it can read several fields as one consistent
        // state. After ten seconds without success the result is false, which turns a hang into a
        // failed assertion.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return pred(*this); });
    }
    void unblock() {
        std::lock_guard guard(mutex);
        blockWrites = false;
        // Without this wake-up a blocked write would sleep on, since it rechecks blockWrites only
        // when notified.
        changed.notify_all();
    }
};

class FakePlayback final : public PcmPlayback {
public:
    // Shared ownership keeps the record alive when playback finishes after the player has been
    // destroyed, as in the blocked write test.
    explicit FakePlayback(std::shared_ptr<FakeOutput> out) : out_(std::move(out)) {}
    void open(int sampleRate, int channels) override {
        std::lock_guard guard(out_->mutex);
        ++out_->opens;
        out_->openedRate = sampleRate;
        out_->openedChannels = channels;
        out_->changed.notify_all();
        // The attempt is recorded before the throw, so a failed open still counts in opens.
        if (!out_->openError.empty()) throw PcmPlaybackError(out_->openError);
    }
    void write(const int16_t* samples, std::size_t count) override {
        std::unique_lock lock(out_->mutex);
        // Counted and announced before the wait, which lets a test know that a write is stuck. The
        // wait releases the mutex, so unblock and interrupt can still get in.
        ++out_->writesInProgress;
        out_->changed.notify_all();
        out_->changed.wait(lock, [&] { return !out_->blockWrites || out_->interrupted; });
        --out_->writesInProgress;
        // An interrupted write discards its samples, so played holds only what was written in full
        // before the interrupt.
        if (!out_->interrupted) out_->played.insert(out_->played.end(), samples, samples + count);
        out_->changed.notify_all();
    }
    void interrupt() override {
        std::lock_guard guard(out_->mutex);
        out_->interrupted = true;
        out_->changed.notify_all();
    }
    void close() override {
        std::lock_guard guard(out_->mutex);
        out_->closed = true;
        out_->changed.notify_all();
    }

private:
    std::shared_ptr<FakeOutput> out_;
};

class MicPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback captures this fixture, so TearDown replaces it with an empty one before the
        // fixture's members are destroyed.
        MicPlayer::setLog([this](std::string_view line) {
            std::lock_guard guard(logMutex);
            logLines.emplace_back(line);
            logChanged.notify_all();
        });
    }
    void TearDown() override { MicPlayer::setLog({}); }

    PcmPlaybackFactory factory() {
        return [this] {
            ++created;
            return std::make_unique<FakePlayback>(output);
        };
    }
    bool waitForLog(const std::string& line) {
        std::unique_lock lock(logMutex);
        // Searches everything logged so far, so a line that arrived before the call is found at
        // once. The whole line must match.
        return logChanged.wait_for(lock, 10s, [&] {
            return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
        });
    }
    std::vector<std::string> logs() {
        std::lock_guard guard(logMutex);
        return logLines;
    }
    static std::vector<uint8_t> bytesOf(const std::vector<int16_t>& samples) {
        std::vector<uint8_t> bytes;
        for (int16_t s : samples) {
            // Going through the unsigned type makes the shift bring in zeros. For -2 the value is
            // 0xFFFE, giving the bytes FE and then FF.
            auto u = static_cast<uint16_t>(s);
            bytes.push_back(static_cast<uint8_t>(u & 0xFF));
            bytes.push_back(static_cast<uint8_t>(u >> 8));
        }
        return bytes;
    }

    std::shared_ptr<FakeOutput> output = std::make_shared<FakeOutput>();
    std::atomic<int> created{0};
    std::mutex logMutex;
    std::condition_variable logChanged;
    std::vector<std::string> logLines;
};

TEST_F(MicPlayerTest, PlaysLittleEndianSamplesAndIgnoresOddBytes) {
    MicPlayer player(factory());
    player.start(16000);
    ASSERT_TRUE(waitForLog("mic playback started @16000Hz"));
    EXPECT_EQ(output->openedRate, 16000);
    EXPECT_EQ(output->openedChannels, 1);

    struct Case {
        std::vector<uint8_t> body;
        std::vector<int16_t> played;
    };
    // The bodies are fed one after another to the same player, so an odd byte must not carry over:
    // after 0x55 is ignored, the next body still decodes as 0x7FFF = 32767.
    const std::vector<Case> cases = {
        {{}, {}},
        {{0x7F}, {}},                                   // one byte: nothing
        {{0x00, 0x80, 0x55}, {-32768}},                 // trailing odd byte ignored
        {{0xFF, 0x7F, 0x01, 0x00}, {32767, 1}},
        {{0xFF, 0xFF, 0x34, 0x12}, {-1, 0x1234}},
    };
    std::vector<int16_t> expected;
    for (const auto& c : cases) {
        player.feed(c.body);
        expected.insert(expected.end(), c.played.begin(), c.played.end());
    }
    ASSERT_TRUE(output->waitFor([&](FakeOutput& o) { return o.played.size() >= expected.size(); }));
    std::lock_guard guard(output->mutex);
    EXPECT_EQ(output->played, expected);
}

TEST_F(MicPlayerTest, FeedBeforeStartAndAfterStopIsIgnored) {
    MicPlayer player(factory());
    player.feed(bytesOf({1, 2, 3}));
    EXPECT_FALSE(player.running());
    player.start(16000);
    player.start(16000);  // the second start does nothing
    player.feed(bytesOf({4, 5}));
    // Exactly two samples means that the three fed before start were not kept and played later.
    ASSERT_TRUE(output->waitFor([](FakeOutput& o) { return o.played.size() == 2; }));
    EXPECT_EQ(created, 1);
    EXPECT_EQ(output->opens, 1);

    player.stop();
    player.feed(bytesOf({6}));
    player.stop();  // stopping a stopped player logs nothing
    // Closing happens on the playback side after stop has returned, so it has to be waited for.
    ASSERT_TRUE(output->waitFor([](FakeOutput& o) { return o.closed; }));
    EXPECT_EQ(output->played, (std::vector<int16_t>{4, 5}));
    auto lines = logs();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "mic playback stopped"), 1);
}

TEST_F(MicPlayerTest, QueueKeepsTheNewest200msWhileTheOutputIsBusy) {
    output->blockWrites = true;
    MicPlayer player(factory());
    player.start(16000);

    std::vector<int16_t> first(320, 7);
    player.feed(bytesOf(first));
    // The first block must have left the queue before more is fed. Were it still queued, it would
    // count towards the 3200 limit and 13120 samples would be dropped instead of 12800.
    ASSERT_TRUE(output->waitFor([](FakeOutput& o) { return o.writesInProgress == 1; }));

    // One second arrives while the output is stuck; feed returns at once and keeps 3200 samples.
    std::vector<int16_t> second(16000);
    // The values 0 to 15999 fit in int16_t and are all different, so the comparison shows which
    // samples survived: 12800 to 15999.
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<int16_t>(i);
    auto fed = std::async(std::launch::async, [&] {
        // 16000 / 640 = 25 full parts, so the end of a part never passes the end of the vector.
        for (std::size_t at = 0; at < second.size(); at += 640) {
            std::vector<int16_t> part(second.begin() + static_cast<std::ptrdiff_t>(at),
                                      second.begin() + static_cast<std::ptrdiff_t>(at + 640));
            player.feed(bytesOf(part));
        }
    });
    ASSERT_EQ(fed.wait_for(10s), std::future_status::ready) << "feed blocked on the output";
    EXPECT_EQ(player.droppedSamples(), 16000u - 3200u);

    output->unblock();
    ASSERT_TRUE(output->waitFor([](FakeOutput& o) { return o.played.size() == 320 + 3200; }));
    std::lock_guard guard(output->mutex);
    std::vector<int16_t> expected = first;
    // The block already handed to the output is played whole and comes first; only queued samples
    // are dropped.
    expected.insert(expected.end(), second.end() - 3200, second.end());
    EXPECT_EQ(output->played, expected);
}

TEST_F(MicPlayerTest, StopInterruptsABlockedWriteWithoutWaiting) {
    output->blockWrites = true;
    auto player = std::make_unique<MicPlayer>(factory());
    player->start(16000);
    player->feed(bytesOf(std::vector<int16_t>(320, 1)));
    ASSERT_TRUE(output->waitFor([](FakeOutput& o) { return o.writesInProgress == 1; }));
    // blockWrites stays set, so the interrupt sent by stop is the only thing that can release the
    // write.
    player->stop();
    player.reset();  // does not wait for the playback thread
    EXPECT_TRUE(output->waitFor([](FakeOutput& o) { return o.interrupted && o.closed && o.writesInProgress == 0; }));
    EXPECT_TRUE(waitForLog("mic playback stopped"));
}

TEST_F(MicPlayerTest, FailedOpenIsLoggedAndLeavesThePlayerStopped) {
    output->openError = "sound server connection failed: Connection refused";
    MicPlayer player(factory());
    player.start(16000);
    ASSERT_TRUE(waitForLog("mic playback failed: sound server connection failed: Connection refused"));
    // The failure is reported after start has returned, so the log line has to be awaited first.
    // The player must already count as stopped when that line appears.
    EXPECT_FALSE(player.running());
    player.feed(bytesOf({1, 2}));
    player.stop();
    auto lines = logs();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "mic playback stopped"), 0);
    EXPECT_TRUE(output->played.empty());
}

TEST_F(MicPlayerTest, UnusableSampleRatesAreRefused) {
    // NaN compares false with everything, so a plain test for rate <= 0 would let it through. 1e12
    // is positive but does not fit the int that open takes.
    for (double rate : {0.0, -16000.0, std::numeric_limits<double>::quiet_NaN(), 1e12}) {
        MicPlayer player(factory());
        player.start(rate);
        EXPECT_FALSE(player.running()) << rate;
    }
    EXPECT_TRUE(waitForLog("mic playback failed: unsupported sample rate"));
    EXPECT_EQ(output->opens, 0);
}

}  // namespace
}  // namespace kestrune
