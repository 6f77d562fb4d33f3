/*
 * Connects a LoopbackBridge to real TCP listeners on this machine and checks which callbacks it
 * makes, how often and in what order. The handlers append to a shared record, and the test thread
 * waits on that record's condition variable. Starting, writing, cancelling and asking for state go
 * through queue.sync, so they take their turn with the bridge's own work. A chunk's done callback
 * is what permits the next read, and two of the tests hold it back on purpose.
 */
#include "core/Relay/LoopbackBridge.h"

#include "platform/Net/AsioLoopbackConnector.h"
#include "tests/fixtures/env/LocalTcpServer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrune {
namespace {

// What a bridge reported, in order, on the queue.
struct Events {
    // Guards the record below, which handlers fill while the test thread reads it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> list;
    std::string bytes;
    // Filled only when a test withholds done, so that the test decides when the bridge may read
    // again.
    std::vector<std::function<void()>> pendingDone;

    void add(std::string event) {
        std::lock_guard lock(mutex);
        list.push_back(std::move(event));
        changed.notify_all();
    }
    bool waitFor(const std::string& event, double seconds = 5) {
        std::unique_lock lock(mutex);
        // The predicate is tested before the first wait, so an event that is already recorded
        // returns at once. Nothing is consumed: waiting again for the same name succeeds without a
        // second event.
        return changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                [&] { return std::find(list.begin(), list.end(), event) != list.end(); });
    }
    int count(const std::string& event) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(list.begin(), list.end(), event));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return list;
    }
};

class LoopbackBridgeTest : public ::testing::Test {
protected:
    // Handlers are set and start is called within one queue task, so no event can come before its
    // handler is in place.
    std::shared_ptr<LoopbackBridge> makeBridge(std::uint16_t port, bool autoDone = true) {
        std::shared_ptr<LoopbackBridge> bridge;
        queue.sync([&] {
            bridge = LoopbackBridge::create(9, port, queue, connector);
            // Handlers hold the shared record and not the fixture, so one that runs late still
            // finds it alive.
            bridge->onReady = [e = events] { e->add("ready"); };
            bridge->onClosed = [e = events] { e->add("closed"); };
            bridge->onChunk = [e = events, autoDone](std::span<const std::uint8_t> data, std::function<void()> done) {
                {
                    // The inner scope has to end before add, which locks the same mutex;
                    // std::mutex cannot be locked twice by one thread.
                    std::lock_guard lock(e->mutex);
                    e->bytes.append(data.begin(), data.end());
                    if (!autoDone) e->pendingDone.push_back(done);
                }
                // Recorded after the bytes, so a test that sees "chunk" also finds that chunk's
                // data.
                e->add("chunk");
                if (autoDone) done();
            };
            bridge->start();
        });
        bridges.push_back(bridge);
        return bridge;
    }

    void TearDown() override {
        // Cancelling on the queue keeps it in turn with running callbacks, and the fixture's
        // references are released there too.
        queue.sync([this] {
            for (auto& bridge : bridges) bridge->cancelSilently();
            bridges.clear();
        });
    }

    // Declared first and therefore destroyed last, after the connector and the bridges that were
    // given it.
    SerialQueue queue{"bridge-test"};
    AsioLoopbackConnector connector;
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::vector<std::shared_ptr<LoopbackBridge>> bridges;
};

TEST_F(LoopbackBridgeTest, RefusedConnectionClosesOnceWithoutReady) {
    std::uint16_t port;
    {
        // The server exists just long enough to obtain a port number; once it is gone, a
        // connection to that port is refused.
        testing::LocalTcpServer gone(testing::LocalTcpServer::echo());
        port = gone.port();
    }
    auto bridge = makeBridge(port);
    ASSERT_TRUE(events->waitFor("closed"));
    queue.sync([&] {
        EXPECT_TRUE(bridge->finished());
        EXPECT_FALSE(bridge->isReady());
    });
    EXPECT_EQ(events->snapshot(), (std::vector<std::string>{"closed"}));
}

TEST_F(LoopbackBridgeTest, LastBytesArriveBeforeTheClose) {
    testing::LocalTcpServer local([](int fd, const std::atomic<bool>&) { ::send(fd, "last words", 10, MSG_NOSIGNAL); });
    makeBridge(local.port());
    ASSERT_TRUE(events->waitFor("closed"));
    auto list = events->snapshot();
    // Ready, at least one chunk and closed. TCP may split the ten bytes, so the number of chunks
    // is left open.
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list.front(), "ready");
    EXPECT_EQ(list.back(), "closed");
    EXPECT_EQ(events->count("closed"), 1);
    // Taken only after snapshot and count, since both lock this mutex themselves.
    std::lock_guard lock(events->mutex);
    EXPECT_EQ(events->bytes, "last words");
}

TEST_F(LoopbackBridgeTest, WritesReachTheListenerAndEachCompletes) {
    testing::LocalTcpServer local(testing::LocalTcpServer::echo());
    auto bridge = makeBridge(local.port());
    ASSERT_TRUE(events->waitFor("ready"));
    queue.sync([&] {
        // The first four bytes are a frame header the bridge skips.
        bridge->write({0, 0, 0, 9, 'p', 'i', 'n', 'g'}, 4, [e = events] { e->add("written"); });
    });
    ASSERT_TRUE(events->waitFor("written"));
    ASSERT_TRUE(events->waitFor("chunk"));
    std::unique_lock lock(events->mutex);
    // The echo may come in pieces, so this waits for the whole text and not for one chunk.
    events->changed.wait_for(lock, std::chrono::seconds(5), [&] { return events->bytes == "ping"; });
    EXPECT_EQ(events->bytes, "ping");
}

TEST_F(LoopbackBridgeTest, FailedWriteClosesAndStillCompletes) {
    // One chunk, which is never marked done, so no read is outstanding; then a reset.
    testing::LocalTcpServer local([](int fd, const std::atomic<bool>&) {
        ::send(fd, "x", 1, MSG_NOSIGNAL);
        // Gives the single byte time to be read, because a reset can discard data that the
        // receiver has not yet taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Linger switched on with zero seconds makes the close send a reset instead of an orderly
        // end.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    });
    auto bridge = makeBridge(local.port(), false);
    ASSERT_TRUE(events->waitFor("chunk"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reset has happened
    // With no read outstanding the bridge has not noticed the reset; the writes below have to
    // uncover it.
    EXPECT_EQ(events->count("closed"), 0);
    ASSERT_EQ(local.accepted(), 1);
    // Keep writing into the reset connection until a write reports the failure.
    for (int i = 0; i < 50 && events->count("closed") == 0; ++i) {
        queue.sync([&] { bridge->write(std::vector<std::uint8_t>(65536, 1), 0, [e = events] { e->add("written"); }); });
        events->waitFor("closed", 0.05);
    }
    ASSERT_TRUE(events->waitFor("closed"));
    // An empty task runs behind those already queued, so a second close waiting there would be
    // counted.
    queue.sync([] {});
    EXPECT_EQ(events->count("closed"), 1);
    EXPECT_GE(events->count("written"), 1);
    // A cancel after the close reports nothing more.
    queue.sync([&] { bridge->cancelSilently(); });
    queue.sync([] {});
    EXPECT_EQ(events->count("closed"), 1);
}

TEST_F(LoopbackBridgeTest, NoSecondReadUntilDone) {
    // The listener sends twice; without done only the first chunk is taken.
    testing::LocalTcpServer local([](int fd, const std::atomic<bool>& stopping) {
        ::send(fd, "one", 3, MSG_NOSIGNAL);
        // The bridge sends nothing here, so this poll is a pause of 200 ms that keeps "one" and
        // "two" apart.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 200);
        ::send(fd, "two", 3, MSG_NOSIGNAL);
        // Holds the connection open until the server stops or the peer leaves, so that no close
        // mixes with the chunks.
        while (!stopping) {
            if (::poll(&p, 1, 50) > 0) {
                char buffer[16];
                if (::read(fd, buffer, sizeof buffer) <= 0) return;
            }
        }
    });
    makeBridge(local.port(), false);
    ASSERT_TRUE(events->waitFor("chunk"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // "two" has long arrived in the socket
    EXPECT_EQ(events->count("chunk"), 1);
    std::function<void()> done;
    {
        std::lock_guard lock(events->mutex);
        EXPECT_EQ(events->bytes, "one");
        // Copied out under the lock but called after it is released, because the next chunk's
        // handler needs the same mutex.
        done = events->pendingDone.front();
    }
    done();
    std::unique_lock lock(events->mutex);
    EXPECT_TRUE(events->changed.wait_for(lock, std::chrono::seconds(5), [&] { return events->bytes == "onetwo"; }));
}

}  // namespace
}  // namespace kestrune
