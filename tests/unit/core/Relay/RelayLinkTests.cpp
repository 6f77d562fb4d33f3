// The relay link against the loopback test relay: a real WebSocket server playing the relay's side.
#include "core/Relay/RelayLink.h"

#include "core/Relay/RelayProtocol.h"
#include "platform/Net/AsioLoopbackConnector.h"
#include "platform/Net/BeastWebSocketClient.h"
#include "tests/fixtures/env/LocalTcpServer.h"
#include "tests/fixtures/peer/RelayPhoneTunnel.h"
#include "tests/fixtures/peer/TestPeer.h"
#include "tests/fixtures/peer/TestRelay.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrune {
namespace {

using State = RelayLinkState;
using Kind = RelayLinkState::Kind;
using testing::TestRelay;

// The listener and the phone side both derive from this secret, which is what makes them meet
// under one relay id.
std::vector<std::uint8_t> secretA() { return std::vector<std::uint8_t>(32, 0xa1); }

// States and log lines as the link reports them, for waiting on from the test thread.
struct Observer {
    std::mutex mutex;
    std::condition_variable changed;
    // Only ever appended to, so an index returned by one wait stays valid as the starting point of
    // the next.
    std::vector<State> states;
    std::vector<std::string> lines;

    void add(const State& state) {
        std::lock_guard lock(mutex);
        states.push_back(state);
        changed.notify_all();
    }
    void addLine(std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
        changed.notify_all();
    }
    // Waits for a state matching pred reported at or after index `from`; returns its index.
    std::optional<size_t> waitState(const std::function<bool(const State&)>& pred, size_t from = 0, double seconds = 10) {
        std::unique_lock lock(mutex);
        std::optional<size_t> found;
        // The predicate runs with the mutex held, so it must not call back into this observer.
        changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            // The start index is inclusive. Passing the index of a waiting state and asking for
            // online finds the reconnect and not the earlier connection.
            for (size_t i = from; i < states.size(); ++i)
                if (pred(states[i])) {
                    found = i;
                    return true;
                }
            return false;
        });
        // Empty when the time ran out without a match.
        return found;
    }
    std::optional<size_t> waitKind(Kind kind, size_t from = 0, double seconds = 10) {
        return waitState([kind](const State& s) { return s.kind == kind; }, from, seconds);
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return states.size();
    }
    std::vector<State> snapshot() {
        std::lock_guard lock(mutex);
        return states;
    }
    bool logged(const std::string& text, double seconds = 5) {
        std::unique_lock lock(mutex);
        // Compares whole lines, and also succeeds for a line that was logged before the call.
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return std::find(lines.begin(), lines.end(), text) != lines.end();
        });
    }
    int countLines(const std::string& text) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(lines.begin(), lines.end(), text));
    }
};

class RelayLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        relay = TestRelay::start();
        // The log hook belongs to the class and not to one link, so lines from all links land in
        // this observer, including links whose states go elsewhere.
        RelayLink::setLog([obs = observer](std::string_view line) { obs->addLine(line); });
    }
    void TearDown() override {
        for (auto& link : links) {
            // Stop is followed by an empty task on the link's queue, so work that is already
            // queued has run before the links are released.
            link->stop();
            link->queue().sync([] {});
        }
        links.clear();
        // Removed last, so that lines logged while stopping still have somewhere to go.
        RelayLink::setLog({});
    }

    std::shared_ptr<RelayLink> makeLink(std::uint16_t localPort, RelayLinkTiming timing = fastTiming(),
                                        std::shared_ptr<Observer> watch = nullptr) {
        RelayLinkPlatform platform;
        platform.webSockets = std::make_shared<BeastWebSocketClient>();
        platform.loopback = std::make_shared<AsioLoopbackConnector>();
        platform.random = [] { return 0.5; };  // no jitter: delays are exact
        auto link = RelayLink::create(localPort, platform, timing);
        // A test may pass its own observer to tell the states of several links apart; the handler
        // shares ownership of whichever it gets.
        link->onState = [obs = watch ? watch : observer](const State& state) { obs->add(state); };
        links.push_back(link);
        return link;
    }

    // Without jitter the delays run 0.05, 0.1, 0.2 and then 0.4 seconds, short enough to await a
    // reconnect in a test.
    static RelayLinkTiming fastTiming() {
        RelayLinkTiming timing;
        timing.backoffBase = 0.05;
        timing.backoffCap = 0.4;
        return timing;
    }

    std::shared_ptr<Observer> observer = std::make_shared<Observer>();
    std::unique_ptr<TestRelay> relay;
    std::vector<std::shared_ptr<RelayLink>> links;
};

TEST_F(RelayLinkTest, AuthenticatesThenGoesOnline) {
    // The local port is not needed here, because no phone session is opened.
    auto link = makeLink(1);
    link->start(relay->baseURL(), secretA());
    ASSERT_TRUE(observer->waitKind(Kind::online));
    // The whole list is compared, so an extra waiting state between the two would fail the test.
    EXPECT_EQ(observer->snapshot(), (std::vector<State>{State::connecting(), State::online()}));
    auto stats = relay->stats();
    EXPECT_EQ(stats.authAccepted, 1);
    EXPECT_EQ(stats.authRejected, 0);
    ASSERT_FALSE(stats.texts.empty());
    // The first text from the listener is its answer to the challenge.
    EXPECT_TRUE(stats.texts[0].starts_with("{\"pk\":\"")) << stats.texts[0];
    EXPECT_TRUE(observer->logged("relay: connecting to 127.0.0.1"));
    EXPECT_TRUE(observer->logged("relay: online"));

    link->stop();
    ASSERT_TRUE(observer->waitKind(Kind::off));
    // The link hangs up with "going away".
    EXPECT_TRUE(relay->waitFor([](const TestRelay::Stats& s) { return !s.closeCodesFromListener.empty(); }, 5));
    EXPECT_EQ(relay->stats().closeCodesFromListener, (std::vector<std::uint16_t>{1001}));
}

TEST_F(RelayLinkTest, RelayRefusesABadSignature) {
    // A listener that answers the challenge with another key's signature, as a raw WebSocket client.
    auto keys = RelayKeys::derive(secretA()).value();
    // A well-formed key pair from another secret; only its signature is used, never its public
    // key.
    auto impostor = RelayKeys::derive(std::vector<std::uint8_t>(32, 0x99)).value();
    SerialQueue queue("impostor");
    BeastWebSocketClient client;
    // The address carries the real id, so the relay has nothing but the signature to object to.
    auto endpoint = WebSocketEndpoint::fromURL(RelayProtocol::listenerURL(relay->baseURL(), keys.rid)).value();
    std::shared_ptr<WebSocketTask> task;
    std::promise<std::string> closed;
    queue.sync([&] {
        task = client.makeTask(endpoint, {}, queue);
        task->resume();
        // Handles the challenge only; the next event needs the further receive that is set up
        // inside.
        task->receive([&](std::optional<WebSocketMessage> message, std::optional<std::string>) {
            if (!message) {
                closed.set_value("no challenge");
                return;
            }
            auto challenge = std::get<RelayProtocol::Challenge>(*RelayProtocol::parse(message->textView()));
            // Right public key and id, signature by another key.
            task->send(WebSocketMessage::text(RelayProtocol::auth(keys.publicKey, *impostor.signChallenge(challenge.nonce))),
                       {});
            task->receive([&](std::optional<WebSocketMessage>, std::optional<std::string> error) {
                // Reached when the relay hangs up or sends something else. The early return above
                // keeps the promise from being set twice.
                closed.set_value(error.value_or("message"));
            });
        });
    });
    auto future = closed.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    future.get();
    std::uint16_t code = 0;
    // Read on the task's queue, where its callbacks run, and not directly from the test thread.
    queue.sync([&] { code = task->closeCode(); });
    EXPECT_EQ(code, RelayProtocol::CloseCode::authFailed);
    EXPECT_EQ(relay->stats().authRejected, 1);
    EXPECT_EQ(relay->onlineListeners(), 0);
}

TEST_F(RelayLinkTest, CloseCodesGiveTheirReasonAndLeastDelay) {
    // The expected delay is the larger of the backoff and the least delay for the code: 4409 with
    // a backoff of 1 gives 60, while 4401 with a backoff of 40 gives 40 and not 30.
    struct Case {
        std::uint16_t code;
        double backoffBase;
        double expectedDelay;
        const char* reason;
    };
    const Case cases[] = {
        {4409, 1.0, 60.0, "another listener registered for this pairing"},
        {4401, 1.0, 30.0, "relay rejected this computer's listener key"},
        {4401, 40.0, 40.0, "relay rejected this computer's listener key"},  // a longer backoff stands
    };
    for (const auto& c : cases) {
        // A new observer for each case, so that states from an earlier case cannot satisfy a later
        // wait.
        auto watch = std::make_shared<Observer>();
        RelayLinkTiming timing;
        timing.backoffBase = c.backoffBase;
        auto link = makeLink(1, timing, watch);
        link->start(relay->baseURL(), secretA());
        ASSERT_TRUE(watch->waitKind(Kind::online));
        ASSERT_TRUE(relay->closeListener(c.code));
        auto waiting = watch->waitKind(Kind::waiting);
        ASSERT_TRUE(waiting) << c.code;
        EXPECT_EQ(watch->snapshot()[*waiting], State::waiting(c.expectedDelay, c.reason)) << c.code;
        // Stopped before the next round, because the next link registers for the same pairing.
        link->stop();
        ASSERT_TRUE(watch->waitKind(Kind::off));
    }
    // Looked up in the shared observer, since log lines do not follow the observer given to the
    // link.
    EXPECT_TRUE(observer->logged("relay: another listener registered for this pairing; retry in 60s"));
}

TEST_F(RelayLinkTest, SecondListenerForTheSamePairingReplacesTheFirst) {
    auto second = std::make_shared<Observer>();
    // Each link gets its own observer, so it can be seen which of the two was displaced.
    auto first = makeLink(1, RelayLinkTiming{});
    first->start(relay->baseURL(), secretA());
    ASSERT_TRUE(observer->waitKind(Kind::online));
    auto other = makeLink(1, RelayLinkTiming{}, second);
    other->start(relay->baseURL(), secretA());
    ASSERT_TRUE(second->waitKind(Kind::online));
    auto waiting = observer->waitKind(Kind::waiting);
    ASSERT_TRUE(waiting);
    // The long delay matters here: with a short one the two listeners would keep displacing each
    // other.
    EXPECT_EQ(observer->snapshot()[*waiting], State::waiting(60, "another listener registered for this pairing"));
}

TEST_F(RelayLinkTest, RejectedKeyWaitsAtLeastThirtySeconds) {
    relay->setRejectAll(true);
    auto link = makeLink(1, RelayLinkTiming{});
    link->start(relay->baseURL(), secretA());
    auto waiting = observer->waitKind(Kind::waiting);
    ASSERT_TRUE(waiting);
    // The normal first backoff would be about one second; the refusal raises it to 30.
    EXPECT_EQ(observer->snapshot()[*waiting], State::waiting(30, "relay rejected this computer's listener key"));
    EXPECT_EQ(relay->stats().authRejected, 1);
}

TEST_F(RelayLinkTest, SilencePastTheLimitReconnects) {
    RelayLinkTiming timing = fastTiming();
    timing.pingInterval = 0.1;
    // Two and a half ping intervals, so the limit falls between the ticks at 0.2 and 0.3 seconds.
    timing.silenceLimit = 0.25;
    auto link = makeLink(1, timing);
    relay->setAnswerPings(false);
    link->start(relay->baseURL(), secretA());
    ASSERT_TRUE(observer->waitKind(Kind::online));
    auto waiting = observer->waitKind(Kind::waiting);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(observer->snapshot()[*waiting].reason, "relay keepalive timed out");
    EXPECT_EQ(relay->stats().pings, 2);  // ticks at 0.1 and 0.2 ping; the tick at 0.3 gives up
    // It reconnects by itself and, with pongs flowing, stays online.
    relay->setAnswerPings(true);
    // Searched from the waiting state on, so the first online state does not count.
    auto again = observer->waitKind(Kind::online, *waiting);
    ASSERT_TRUE(again);
    // The counter includes the two unanswered pings, so at least six more follow. At 0.1 seconds
    // each that is more than twice the silence limit.
    EXPECT_TRUE(relay->waitFor([](const TestRelay::Stats& s) { return s.pings >= 8; }, 10));
    // The second online state is still the last one reported; its index plus one equals the number
    // of states.
    EXPECT_EQ(observer->count(), *again + 1);
}

TEST_F(RelayLinkTest, ANewStartMakesTheOldConnectionsCallbacksStale) {
    auto link = makeLink(1);
    link->start(relay->baseURL(), secretA());
    ASSERT_TRUE(observer->waitKind(Kind::online));
    // Marks where the second start begins, so that the wait below cannot be met by the first
    // connection's online state.
    auto before = observer->count();
    link->start(relay->baseURL(), secretA());
    // The old connection closes (its receive fails), which must not move the new one to waiting.
    ASSERT_TRUE(relay->waitFor([](const TestRelay::Stats& s) { return s.authAccepted == 2; }, 10));
    // The close of the old connection has reached the relay, so its callbacks on this side have
    // had their occasion to do harm.
    ASSERT_TRUE(relay->waitFor([](const TestRelay::Stats& s) { return s.closeCodesFromListener.size() == 1; }, 10));
    ASSERT_TRUE(observer->waitKind(Kind::online, before));
    // Lets callbacks that are already queued finish before the states are examined.
    link->queue().sync([] {});
    for (const auto& state : observer->snapshot()) EXPECT_NE(state.kind, Kind::waiting) << state.describe();
    EXPECT_EQ(relay->onlineListeners(), 1);
}

TEST_F(RelayLinkTest, EmptySecretWaitsWithoutRetrying) {
    auto link = makeLink(1);
    // No keys can be derived from an empty secret and trying again would not help, so the delay
    // given is zero and no timer may follow.
    link->start(relay->baseURL(), {});
    auto waiting = observer->waitKind(Kind::waiting);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(observer->snapshot()[*waiting], State::waiting(0, "could not derive relay keys"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // more than any backoff of fastTiming
    // The relay is not even contacted, and the single waiting state stays the only one reported.
    EXPECT_EQ(relay->stats().listenerConnections, 0);
    EXPECT_EQ(observer->count(), 1u);
}

TEST_F(RelayLinkTest, StopWhileWaitingCancelsTheReconnect) {
    RelayLinkTiming timing = fastTiming();
    timing.backoffBase = 0.3;
    timing.backoffCap = 0.3;
    auto link = makeLink(1, timing);
    link->start(relay->baseURL(), secretA());
    ASSERT_TRUE(observer->waitKind(Kind::online));
    // This code shows neither of the special reasons above, so the configured delay of 0.3 seconds
    // is what the stop has to cancel.
    relay->closeListener(4000);
    ASSERT_TRUE(observer->waitKind(Kind::waiting));
    link->stop();
    ASSERT_TRUE(observer->waitKind(Kind::off));
    // Twice the delay, so a timer that survived the stop would have fired and opened a second
    // connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(relay->stats().listenerConnections, 1);
    EXPECT_EQ(observer->snapshot().back(), State::off());
}

// Phone sessions over the link into a local echo server standing in for the listener.
class RelaySessionTest : public RelayLinkTest {
protected:
    // The tunnel is opened after the link is online, with the id from the same secret, so the
    // relay can match the phone to this listener.
    void startOnline(std::uint16_t localPort, RelayLinkTiming timing = fastTiming()) {
        link = makeLink(localPort, timing);
        link->start(relay->baseURL(), secretA());
        ASSERT_TRUE(observer->waitKind(Kind::online));
        tunnel = testing::RelayPhoneTunnel::open(relay->phoneURL(testing::relayIdForSecret(secretA())));
    }

    static bool echoes(int fd, std::size_t size) {
        std::vector<std::uint8_t> out(size);
        // The values step by 31 modulo 256: 7, 38, 69 and so on. Neighbouring bytes differ, so
        // shifted or reordered data does not compare equal.
        for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + 7);
        // Sends everything before reading anything; a partial send counts as a failure.
        if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return false;
        std::vector<std::uint8_t> in;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits in slices of 100 ms, so the limit of ten seconds holds even when nothing arrives.
        while (in.size() < size && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            std::uint8_t buffer[65536];
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return false;
            in.insert(in.end(), buffer, buffer + n);
        }
        // Compares the length as well as the content, so surplus bytes in the last read also fail.
        return in == out;
    }

    std::shared_ptr<RelayLink> link;
    std::unique_ptr<testing::RelayPhoneTunnel> tunnel;
};

TEST_F(RelaySessionTest, BridgesBytesBothWaysAndEndsCleanly) {
    testing::LocalTcpServer local(testing::LocalTcpServer::echo());
    startOnline(local.port());
    // Each TCP connection to the tunnel's port plays one phone.
    int phone = connectTcp("127.0.0.1", tunnel->port());
    ASSERT_GE(phone, 0);
    EXPECT_TRUE(echoes(phone, 10));
    EXPECT_TRUE(echoes(phone, 300000));  // several 64 KiB chunks each way
    EXPECT_TRUE(observer->logged("relay: phone session 1 bridged"));
    EXPECT_EQ(relay->stats().accepts, 1);
    // The sum of both echoes, 10 and 300000, counting payload only.
    EXPECT_EQ(relay->stats().bytesFromListener, 300010u);

    // The phone leaves: the relay sends "close", the link drops the bridge without answering.
    ::close(phone);

    // A second phone gets a new session.
    int again = connectTcp("127.0.0.1", tunnel->port());
    EXPECT_TRUE(echoes(again, 1000));
    EXPECT_TRUE(observer->logged("relay: phone session 2 bridged"));
    ::close(again);
    link->queue().sync([] {});
    // When the phone leaves first, the relay already knows, so the link owes it no "close".
    EXPECT_EQ(relay->stats().closesFromListener, 0);
    // That line is logged when the local side ends a session, not when the relay ends it.
    EXPECT_EQ(observer->countLines("relay: phone session 1 ended"), 0);
}

TEST_F(RelaySessionTest, ListenerSideEndSendsClose) {
    // The local side answers once and hangs up: the last bytes reach the phone before "close".
    testing::LocalTcpServer local([](int fd, const std::atomic<bool>&) {
        char buffer[16];
        // Reading first ties the hang-up to the phone's data, so the session is bridged before it
        // ends.
        if (::read(fd, buffer, sizeof buffer) > 0) ::send(fd, "bye", 3, MSG_NOSIGNAL);
    });
    startOnline(local.port());
    int phone = connectTcp("127.0.0.1", tunnel->port());
    ::send(phone, "hi", 2, MSG_NOSIGNAL);
    std::string got;
    char buffer[16];
    // Collects until the end of the stream, or gives up after ten seconds of silence.
    for (;;) {
        pollfd p{phone, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t n = ::read(phone, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "bye");  // then the end of the stream
    EXPECT_TRUE(relay->waitFor([](const TestRelay::Stats& s) { return s.closesFromListener == 1; }, 5));
    EXPECT_TRUE(observer->logged("relay: phone session 1 ended"));
    // The end of one session leaves the connection to the relay untouched.
    EXPECT_EQ(observer->snapshot().back(), State::online());
    ::close(phone);
}

TEST_F(RelaySessionTest, RefusedListenerEndsOnlyTheSession) {
    // Nothing listens on the local port: the bridge fails and reports "close"; the link stays online.
    std::uint16_t deadPort;
    {
        // A port that was in use a moment ago and now refuses connections.
        testing::LocalTcpServer gone(testing::LocalTcpServer::echo());
        deadPort = gone.port();
    }
    startOnline(deadPort);
    int phone = connectTcp("127.0.0.1", tunnel->port());
    EXPECT_TRUE(relay->waitFor([](const TestRelay::Stats& s) { return s.closesFromListener == 1; }, 5));
    // An accept is sent only after the local connection is up, so a refused one must not produce
    // any.
    EXPECT_EQ(relay->stats().accepts, 0);
    // The phone learns of the failure by having its connection closed.
    EXPECT_TRUE(waitTcpClosed(phone, 5));
    ::close(phone);
    EXPECT_EQ(observer->snapshot().back(), State::online());
}

TEST_F(RelaySessionTest, HostileRelayTextsAndDataLeaveTheLinkWorking) {
    testing::LocalTcpServer local(testing::LocalTcpServer::echo());
    startOnline(local.port());
    int phone = connectTcp("127.0.0.1", tunnel->port());
    ASSERT_TRUE(echoes(phone, 100));
    // Junk of every kind: unknown texts, oversized texts, close/data for other sessions, tiny frames.
    for (int i = 0; i < 2000; ++i) {
        relay->sendText(i % 2 ? "{\"t\":\"bogus\"}" : std::string(5000, '{'));
        // Session numbers 1000 to 2999, none of which is the one that is bridged here.
        relay->sendText(RelayProtocol::close(1000 + i));
        relay->sendBinary(RelayProtocol::encodeData(77777, std::vector<std::uint8_t>(1000, 1)));
        // Two bytes are too few for the four-byte session number that comes before the data.
        relay->sendBinary({1, 2});
    }
    // Big payloads for an unknown session: read and dropped one at a time.
    for (int i = 0; i < 40; ++i) relay->sendBinary(RelayProtocol::encodeData(424242, std::vector<std::uint8_t>((1 << 20) - 4)));
    EXPECT_TRUE(echoes(phone, 1000));  // the session is untouched
    EXPECT_TRUE(observer->logged("relay: ignoring unknown control message"));
    EXPECT_EQ(observer->snapshot().back(), State::online());
    EXPECT_EQ(relay->stats().closesFromListener, 0);
    ::close(phone);
}

TEST_F(RelayLinkTest, ChallengeFloodIntoAStalledRelayIsBounded) {
    // Every challenge is answered, but the relay reads nothing: once the kernel buffers are full the
    // answers pile up in the client only to its outgoing limit; then the link gives up on this
    // connection and starts over.
    RelayLinkTiming timing = fastTiming();
    // A limit of 64 KiB, small enough to be reached soon after the kernel buffers are full.
    timing.maxQueuedBytes = 64 << 10;
    auto link = makeLink(1, timing);
    link->start(relay->baseURL(), secretA());
    ASSERT_TRUE(observer->waitKind(Kind::online));
    relay->stallListeners();
    // Sends at most 100 batches. The wait of 0.05 seconds sets the pace and also ends the loop as
    // soon as the link has given up.
    for (int batch = 0; batch < 100 && !observer->waitKind(Kind::waiting, 0, 0.05); ++batch) {
        std::vector<std::string> texts;
        // The nonces count on across batches, with batch 1 starting at n2000, so no challenge
        // repeats an earlier one.
        for (int i = 0; i < 2000; ++i)
            texts.push_back("{\"t\":\"challenge\",\"nonce\":\"n" + std::to_string(batch * 2000 + i) + "\"}");
        relay->sendTexts(texts);
    }
    auto waiting = observer->waitKind(Kind::waiting, 0, 20);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(observer->snapshot()[*waiting].reason, "too much outgoing data is waiting to be written");
    // Giving up concerns this connection alone; the link has to come online again by itself.
    EXPECT_TRUE(observer->waitKind(Kind::online, *waiting, 20));
}

TEST_F(RelaySessionTest, OversizeMessageFailsTheLinkWhichRecovers) {
    testing::LocalTcpServer local(testing::LocalTcpServer::echo());
    startOnline(local.port());
    // One byte more than 1 MiB. The large frames of the earlier junk test are exactly 1 MiB with
    // their four-byte header and pass.
    relay->sendBinary(std::vector<std::uint8_t>((1 << 20) + 1));
    auto waiting = observer->waitKind(Kind::waiting);
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(observer->waitKind(Kind::online, *waiting));
    // A full echo after the recovery shows that the new connection also carries sessions.
    int phone = connectTcp("127.0.0.1", tunnel->port());
    EXPECT_TRUE(echoes(phone, 5000));
    ::close(phone);
}

TEST_F(RelaySessionTest, OpenWhileBridgedReplacesTheSessionSilently) {
    testing::LocalTcpServer local(testing::LocalTcpServer::echo());
    startOnline(local.port());
    int first = connectTcp("127.0.0.1", tunnel->port());
    // The first session has to be in use before the second phone arrives; otherwise there would be
    // nothing to replace.
    ASSERT_TRUE(echoes(first, 10));
    int second = connectTcp("127.0.0.1", tunnel->port());
    EXPECT_TRUE(echoes(second, 10));
    // The relay opened the new session itself and so knows that the old one is over.
    EXPECT_EQ(relay->stats().closesFromListener, 0);  // no "close" for the replaced session
    EXPECT_EQ(relay->stats().accepts, 2);
    ::close(first);
    ::close(second);
}

TEST_F(RelaySessionTest, StalledRelayKeepsMemoryBoundedAndTheLinkRecovers) {
    // The local side writes as fast as it can; the relay stops reading. The bridge may read only what
    // the WebSocket could send, so the writer is held back by TCP, not by buffers in the link.
    std::atomic<std::uint64_t> written{0};
    testing::LocalTcpServer local([&written](int fd, const std::atomic<bool>& stopping) {
        std::vector<char> block(65536, 'x');
        while (!stopping) {
            pollfd p{fd, POLLOUT, 0};
            // The short wait lets the loop notice the stop request while the socket is full.
            if (::poll(&p, 1, 50) <= 0) continue;
            // Must not block: a blocking send on a full socket would never look at the stop
            // request again.
            ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN) return;
            // Counts what the kernel accepted, which includes bytes that are still in socket
            // buffers.
            if (n > 0) written += static_cast<std::uint64_t>(n);
        }
    });
    RelayLinkTiming timing = fastTiming();
    // The stalled relay reads no pings and so returns no pongs; the silence limit of 1.5 seconds
    // is what ends the connection.
    timing.pingInterval = 0.2;
    timing.silenceLimit = 1.5;
    startOnline(local.port(), timing);
    int phone = connectTcp("127.0.0.1", tunnel->port());  // the phone reads nothing either
    // The stall begins only after data has flowed, so the test covers a busy bridge and not an
    // idle one.
    ASSERT_TRUE(relay->waitFor([](const TestRelay::Stats& s) { return s.bytesFromListener > 0; }, 5));
    relay->stallListeners();
    auto waiting = observer->waitKind(Kind::waiting, 0, 15);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(observer->snapshot()[*waiting].reason, "relay keepalive timed out");
    // Kernel buffers on three sockets plus one chunk in flight, far below what an unpaced copy would hold.
    EXPECT_LT(written.load(), 64u << 20);
    RecordProperty("bytesWrittenWhileStalled", std::to_string(written.load()));
    ASSERT_TRUE(observer->waitKind(Kind::online, *waiting, 15));
    ::close(phone);
}

TEST(RelayBackoff, DoublesWithJitterUpToTheCap) {
    RelayBackoff backoff;
    std::vector<double> middle;
    // A random value of 0.5 gives a factor of exactly 1. The seventh delay would be 64 and is cut
    // to 60.
    for (int i = 0; i < 8; ++i) middle.push_back(backoff.next(0.5));
    EXPECT_EQ(middle, (std::vector<double>{1, 2, 4, 8, 16, 32, 60, 60}));
    backoff.reset();
    EXPECT_DOUBLE_EQ(backoff.next(0.0), 0.8);   // -20 %
    // After the reset this is the second attempt, so the delay is 2. The random value r scales it
    // by 1 + 0.2 * (2r - 1), and 2 * 0.999999 - 1 is 0.999998.
    EXPECT_DOUBLE_EQ(backoff.next(0.999999), 2.0 * (1 + 0.2 * 0.999998));
    // Attempt 6 would give 64; the cap makes it 60 before the jitter is applied.
    backoff.attempt = 6;
    EXPECT_DOUBLE_EQ(backoff.next(0.0), 48);     // 60 - 20 %
    // The jitter would raise 60 to nearly 72, so the cap is applied again afterwards.
    EXPECT_DOUBLE_EQ(backoff.next(0.999), 60);   // never past the cap
    backoff.attempt = 1000;                      // the exponent stops at 16
    EXPECT_DOUBLE_EQ(backoff.next(0.5), 60);
    // Here the cap of 0.1 lies below the base. Jitter makes that 0.08, and the floor of half the
    // base lifts it to 0.5.
    RelayBackoff tiny{1.0, 0.1, 0};
    EXPECT_DOUBLE_EQ(tiny.next(0.0), 0.5);       // never under half the base
}

// A loopback connection that comes up only when the test says so, and records what is written.
class ManualConnection final : public StreamConnection, public std::enable_shared_from_this<ManualConnection> {
public:
    explicit ManualConnection(SerialQueue& queue) : queue_(queue) {}
    void setStateHandler(StateHandler handler) override { onState_ = std::move(handler); }
    // Start and receive do nothing, so no state change or data reaches the link unless the test
    // causes it.
    void start() override {}
    void receive(std::size_t, ReceiveHandler) override {}
    void send(std::vector<std::uint8_t> buffer, std::size_t offset, SendHandler handler) override {
        {
            std::lock_guard lock(mutex);
            // Leaves out the bytes before the offset, as a real connection would, so only the
            // payload is recorded.
            written.append(buffer.begin() + static_cast<long>(offset), buffer.end());
            changed.notify_all();
        }
        // Completion is posted and not called directly, so the sender's handler runs on the queue
        // after send has returned. An empty value reports no error.
        queue_.post([handler] { handler(std::nullopt); });
    }
    // Only notes the call and reports no state, so what the link does afterwards is its own doing.
    void cancel() override {
        std::lock_guard lock(mutex);
        cancelled = true;
        changed.notify_all();
    }
    bool waitWritten(size_t size) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return written.size() >= size; });
    }
    bool waitCancelled() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return cancelled; });
    }
    bool isCancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }
    void becomeReady() {
        // Runs on the link's queue, like a real state change, and holds a reference so that the
        // connection survives until then.
        queue_.post([self = shared_from_this()] { self->onState_(State::ready); });
    }
    std::string writtenText() {
        std::lock_guard lock(mutex);
        return written;
    }

private:
    // Borrowed from the caller of connect, so the queue has to outlive this connection.
    SerialQueue& queue_;
    StateHandler onState_;
    std::mutex mutex;
    std::condition_variable changed;
    std::string written;
    bool cancelled = false;
};

class ManualConnector final : public LoopbackConnector {
public:
    // The port is ignored and nothing is opened; the connection is only kept so that the test can
    // steer it.
    std::shared_ptr<StreamConnection> connect(std::uint16_t, SerialQueue& queue) override {
        auto connection = std::make_shared<ManualConnection>(queue);
        std::lock_guard lock(mutex);
        made.push_back(connection);
        changed.notify_all();
        return connection;
    }
    std::shared_ptr<ManualConnection> wait(size_t index) {
        std::unique_lock lock(mutex);
        // Connections are numbered in the order they were made. The result is null if that many do
        // not appear within five seconds.
        if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return made.size() > index; })) return nullptr;
        return made[index];
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<ManualConnection>> made;
};

TEST_F(RelayLinkTest, DataBeforeTheBridgeIsUpIsDroppedAndForeignClosesIgnored) {
    auto connector = std::make_shared<ManualConnector>();
    RelayLinkPlatform platform;
    platform.webSockets = std::make_shared<BeastWebSocketClient>();
    platform.loopback = connector;
    auto link = RelayLink::create(1, platform, fastTiming());
    link->onState = [obs = observer](const State& state) { obs->add(state); };
    // Registered with the fixture so that TearDown stops this link too, although makeLink was not
    // used.
    links.push_back(link);
    link->start(relay->baseURL(), secretA());
    ASSERT_TRUE(observer->waitKind(Kind::online));

    relay->sendText("{\"t\":\"open\",\"sid\":5}");
    auto connection = connector->wait(0);
    ASSERT_TRUE(connection);
    relay->sendBinary(RelayProtocol::encodeData(5, std::vector<std::uint8_t>{'e', 'a', 'r', 'l', 'y'}));
    // An unknown text after the data: once it is logged, the data was handled (dropped).
    relay->sendText("{\"t\":\"mark\"}");
    // Texts and data travel over one connection in order, so this line proves that the data before
    // it was already handled.
    ASSERT_TRUE(observer->logged("relay: ignoring unknown control message"));
    connection->becomeReady();
    // The accept appears only after becomeReady, and from then on data for session 5 has somewhere
    // to go.
    ASSERT_TRUE(relay->waitFor([](const TestRelay::Stats& s) {
        return std::find(s.texts.begin(), s.texts.end(), "{\"sid\":5,\"t\":\"accept\"}") != s.texts.end();
    }, 5));
    relay->sendText("{\"t\":\"close\",\"sid\":6}");  // another session's close: ignored
    relay->sendBinary(RelayProtocol::encodeData(5, std::vector<std::uint8_t>{'l', 'a', 't', 'e'}));
    ASSERT_TRUE(connection->waitWritten(4));
    // Exactly these four bytes. Had "early" been kept and written later, the text would be nine
    // bytes long.
    EXPECT_EQ(connection->writtenText(), "late");
    // The close for session 6 was sent before the data that has just arrived, so it has been
    // handled and left this connection alone.
    EXPECT_FALSE(connection->isCancelled());

    // "close" for the bridged session: cancelled quietly, nothing sent back.
    relay->sendText("{\"t\":\"close\",\"sid\":5}");
    EXPECT_TRUE(connection->waitCancelled());
    // Lets the handling of the close finish, so that a reply sent by mistake would have left the
    // link's queue before the count is read.
    link->queue().sync([] {});
    EXPECT_EQ(relay->stats().closesFromListener, 0);
    EXPECT_EQ(observer->snapshot().back(), State::online());
}

}  // namespace
}  // namespace kestrune
