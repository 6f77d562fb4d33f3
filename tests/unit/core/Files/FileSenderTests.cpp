// The file sender over a secure channel whose connection the test drives: what goes out, in which
// pieces, and how cancels, stalls and files that change while sent end a transfer.
#include "core/Channel/SecureChannel.h"
#include "core/Files/FileSender.h"
#include "core/Protocol/Frame.h"
#include "core/Protocol/MessageCodec.h"
#include "platform/Crypto/Base64.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t chunk = FileSender::chunkRawBytes;
// Chunks the sender hands over before it waits for the connection to take one.
constexpr std::size_t window = FileSender::chunksOnTheirWay;

// A connection whose writes the test completes from its own thread, in the order they were made.
class HeldConnection final : public TlsConnection {
public:
    void setStateHandler(StateHandler) override {}
    void start() override {}
    void cancel() override {}
    std::optional<TlsMetadata> tlsMetadata() const override { return std::nullopt; }
    void receive(std::size_t, std::size_t, ReceiveHandler) override {}
    std::string remoteEndpoint() const override { return "held"; }
    void send(OutgoingMessage message, WriteClass, Completion completion) override {
        std::vector<uint8_t> bytes(message.head().begin(), message.head().end());
        bytes.insert(bytes.end(), message.body().begin(), message.body().end());
        std::lock_guard lock(mutex);
        Message decoded = MessageCodec::decode(
            std::span<const uint8_t>(bytes.data() + FrameCodec::headerLength, bytes.size() - FrameCodec::headerLength));
        messages.push_back(decoded);
        pending.push_back({std::move(message), std::move(bytes), std::move(completion)});
        changed.notify_all();
    }

    // Waits for the n-th message (0-based) to be written.
    std::optional<Message> waitMessage(std::size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, timeout, [&] { return messages.size() > n; })) return std::nullopt;
        return messages[n];
    }
    // Completes the writes made so far.
    void completeAll() { completeThrough(SIZE_MAX); }
    // Completes the writes up to the n-th message (0-based), leaving later ones on their way.
    void completeThrough(std::size_t n) {
        std::vector<Completion> done;
        {
            std::lock_guard lock(mutex);
            while (!pending.empty() && completed <= n) {
                // A write's bytes stay as they were handed over until it completes.
                const auto& write = pending.front();
                std::vector<uint8_t> now(write.message.head().begin(), write.message.head().end());
                now.insert(now.end(), write.message.body().begin(), write.message.body().end());
                if (now != write.bytes) ++changedInFlight;
                done.push_back(std::move(pending.front().completion));
                pending.erase(pending.begin());
                ++completed;
            }
        }
        for (auto& completion : done)
            if (completion) completion();
    }
    // Completes each write as it comes until the n-th message (0-based) is written and completed; returns
    // it. Writes after it stay on their way.
    std::optional<Message> runUntil(std::size_t n) {
        for (std::size_t i = 0; i <= n; ++i) {
            if (!waitMessage(i)) return std::nullopt;
            completeThrough(i);
        }
        return messages[n];
    }
    std::vector<Message> snapshot() {
        std::lock_guard lock(mutex);
        return messages;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Message> messages;
    struct Write {
        OutgoingMessage message;
        std::vector<uint8_t> bytes;  // as handed over
        Completion completion;
    };
    std::vector<Write> pending;
    std::size_t completed = 0;
    int changedInFlight = 0;  // writes whose bytes changed before they completed
};

class Sender : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrune-tx-XXXXXX";
        folder = mkdtemp(pattern);
        channel = SecureChannel::create(connection, queue);
        make({});
    }
    void TearDown() override {
        if (sender) sender->stop();
        connection->completeAll();
        sender.reset();
        fs::remove_all(folder);
    }
    void make(FileSender::Options options) {
        sender = FileSender::create(options);
        sender->setLog([this](std::string_view line) {
            std::lock_guard lock(mutex);
            logs.emplace_back(line);
        });
    }
    fs::path file(const std::string& name, std::size_t size) {
        std::vector<char> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
        std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        return folder / name;
    }
    bool logged(const std::string& line) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(mutex);
                if (std::find(logs.begin(), logs.end(), line) != logs.end()) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    fs::path folder;
    SerialQueue queue{"test.channel"};
    std::shared_ptr<HeldConnection> connection = std::make_shared<HeldConnection>();
    std::shared_ptr<SecureChannel> channel;
    std::shared_ptr<FileSender> sender;
    std::mutex mutex;
    std::vector<std::string> logs;
};

TEST_F(Sender, StreamsBeginAndChunksOfTheFileInOrder) {
    const auto path = file("report.pdf", 614400);
    sender->send(path, 4, channel);
    auto last = connection->runUntil(3);
    ASSERT_TRUE(last);
    const auto messages = connection->snapshot();
    EXPECT_EQ(messages[0], Message(msg::TransferBegin{4, "report.pdf", 614400, "application/pdf", "downloads"}));
    const std::vector<std::size_t> sizes = {262144, 262144, 90112};
    std::string joined;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& chunk = std::get<msg::TransferChunk>(messages[i + 1]);
        EXPECT_EQ(chunk.seq, static_cast<int64_t>(i));
        auto bytes = base64::decode(chunk.b64);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), sizes[i]);
        joined.append(bytes->begin(), bytes->end());
    }
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(joined, std::string((std::istreambuf_iterator<char>(in)), {}));
    EXPECT_TRUE(logged("send 4: 3 chunks streamed (614400B), waiting for phone's transferDone"));
    // The chunks share one buffer, written again only once the connection is done with it.
    EXPECT_EQ(connection->changedInFlight, 0);
}

TEST_F(Sender, ExactlyTwoFullChunksEndWithoutAnEmptyOne) {
    sender->send(file("half.bin", 524288), 1, channel);
    ASSERT_TRUE(connection->runUntil(2));
    EXPECT_TRUE(logged("send 1: 2 chunks streamed (524288B), waiting for phone's transferDone"));
    EXPECT_EQ(connection->snapshot().size(), 3u);
}

TEST_F(Sender, RefusesWithoutABegin) {
    sender->send(folder / "missing", 1, channel);
    sender->send(file("empty", 0), 2, channel);
    sender->send(folder, 3, channel);
    sender->cancel(4);
    sender->send(file("cancelled-before", 10), 4, channel);
    EXPECT_EQ(connection->runUntil(3), Message(msg::TransferCancel{4, std::string("cancelled")}));
    const auto messages = connection->snapshot();
    EXPECT_EQ(messages[0], Message(msg::TransferCancel{1, std::string("statFailed")}));
    EXPECT_EQ(messages[1], Message(msg::TransferCancel{2, std::string("empty")}));
    EXPECT_EQ(messages[2], Message(msg::TransferCancel{3, std::string("empty")}));
}

TEST_F(Sender, CancelStopsAtTheNextChunkAndRefusesAQueuedTransfer) {
    sender->send(file("long.bin", 40 * 262144), 8, channel);
    sender->send(file("next.bin", 10), 9, channel);
    // The begin and chunks 0...9 taken; a window of chunks from chunk 10 on on their way, the next one
    // waiting for room.
    ASSERT_TRUE(connection->runUntil(10));
    ASSERT_TRUE(connection->waitMessage(10 + window));
    EXPECT_FALSE(connection->waitMessage(11 + window, 100ms)) << "more chunks on their way than the window";
    sender->cancel(8);
    sender->cancel(9);
    connection->completeAll();
    EXPECT_EQ(connection->runUntil(11 + window), Message(msg::TransferCancel{8, std::string("cancelled")}));
    EXPECT_TRUE(logged("send 8 cancelled after " + std::to_string((10 + window) * chunk) + "B"));
    EXPECT_EQ(connection->runUntil(12 + window), Message(msg::TransferCancel{9, std::string("cancelled")}));
}

TEST_F(Sender, AFileThatChangesWhileSentEndsShort) {
    // Grows: exactly the announced bytes go out, then "shortRead".
    const auto growing = file("growing.log", 300000);
    sender->send(growing, 1, channel);
    ASSERT_TRUE(connection->waitMessage(1));
    std::ofstream(growing, std::ios::app | std::ios::binary) << std::string(500000, 'g');
    auto last = connection->runUntil(3);
    EXPECT_EQ(last, Message(msg::TransferCancel{1, std::string("shortRead")}));
    const auto messages = connection->snapshot();
    EXPECT_EQ(base64::decode(std::get<msg::TransferChunk>(messages[2]).b64)->size(), 300000u - 262144u);
    EXPECT_TRUE(logged("send 1 short read: 300000 of 300000"));

    // Shrinks: what is there goes out, then "shortRead". A window of chunks is on its way when it shrinks.
    const std::size_t longer = (window + 1) * chunk + 10000;
    const auto shrinking = file("shrinking.log", longer);
    sender->send(shrinking, 2, channel);
    ASSERT_TRUE(connection->waitMessage(4 + window));
    ASSERT_EQ(::truncate(shrinking.c_str(), 1000), 0);
    EXPECT_EQ(connection->runUntil(5 + window), Message(msg::TransferCancel{2, std::string("shortRead")}));
    EXPECT_TRUE(logged("send 2 short read: " + std::to_string(window * chunk) + " of " + std::to_string(longer)));
}

TEST_F(Sender, AConnectionThatTakesNothingEndsTheTransfer) {
    make({0.3});
    sender->send(file("stuck.bin", (window + 1) * chunk), 5, channel);
    ASSERT_TRUE(connection->waitMessage(window));
    // Never completed: the sender gives up and the next transfer runs.
    sender->send(file("after.bin", 5), 6, channel);
    EXPECT_TRUE(logged("send 5 stalled after 0B: the connection took no chunk for 0s"));
    auto next = connection->waitMessage(window + 1);
    ASSERT_TRUE(next);
    EXPECT_EQ(std::get<msg::TransferBegin>(*next).id, 6);
}

TEST_F(Sender, StopEndsAStalledTransferAndHoldsNoChannelOnceItReturns) {
    make({3600});  // only the stop can end the wait for the chunk
    const long held = channel.use_count();
    sender->send(file("stuck.bin", (window + 1) * chunk), 7, channel);
    ASSERT_TRUE(connection->waitMessage(window));
    sender->send(file("queued.bin", 5), 8, channel);  // asked for before the stop: never begins
    sender->stop();
    EXPECT_EQ(channel.use_count(), held) << "the sender still holds the channel after stop";
    EXPECT_EQ(connection->waitMessage(window + 1), Message(msg::TransferCancel{7, std::string("cancelled")}));
    EXPECT_FALSE(connection->waitMessage(window + 2, 200ms)) << "the queued transfer began";
}

TEST(FileSenderMime, KnownExtensionsOnly) {
    EXPECT_EQ(FileSender::mimeType("a/b/Photo.JPG"), "image/jpeg");
    EXPECT_EQ(FileSender::mimeType("notes.txt"), "text/plain");
    EXPECT_EQ(FileSender::mimeType("data.unknownext"), std::nullopt);
    EXPECT_EQ(FileSender::mimeType("Makefile"), std::nullopt);
}

}  // namespace
}  // namespace kestrune
