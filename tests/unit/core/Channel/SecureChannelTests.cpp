// The secure channel over a fake connection (states, negotiation check, frames, the send gate) and
// over the real listener with the test peer (round trips and hostile peers).
#include "core/Channel/SecureChannel.h"

#include "core/Channel/KRTLS.h"
#include "core/Protocol/MessageCodec.h"
#include "tests/fixtures/fakes/FakeTlsConnection.h"
#include "tests/fixtures/peer/ChannelHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace kestrune {
namespace {

using Kind = SecureChannel::ChannelState::Kind;

// Frames raw JSON text, so tests can also send content that the message encoder would not produce.
std::vector<std::uint8_t> controlFrame(std::string_view json) { return FrameCodec::encodeControl(json); }

// Joins frames into one buffer, to have them arrive in a single read.
std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A channel on a fake connection, recording states, messages, media, trace and log lines.
struct FakeChannel {
    FakeChannel() {
        // The trace is static and so shared by all channels, which is why one FakeChannel is used
        // at a time. It is set before the channel is created so that no early line is lost.
        SecureChannel::setTrace([this](std::string_view line) { trace.emplace_back(line); });
        channel = SecureChannel::create(connection, queue);
        channel->onState = [this](const SecureChannel::ChannelState& state) { states.push_back(state); };
        channel->onControl = [this](const Message& message) { messages.push_back(message); };
        channel->onMedia = [this](Frame frame) { media.push_back(std::move(frame)); };
        channel->log = [this](std::string_view line) { log.emplace_back(line); };
    }
    // The trace function holds a pointer to this object and would outlive it, so it is cleared
    // before the members go.
    ~FakeChannel() { SecureChannel::setTrace({}); }

    // Reports the states by hand, in the order a connection goes through them. Ready is the one
    // that triggers the negotiation check and, if that passes, the first read. Metadata has to be
    // set before this is called.
    void makeReady() {
        channel->start();
        connection->state(ConnectionState::Kind::preparing);
        connection->state(ConnectionState::Kind::ready);
    }
    // The control messages the channel wrote, decoded.
    std::vector<Message> written() {
        std::vector<Message> out;
        // One accumulator takes the writes in turn, so a frame is decoded even if it is spread
        // over several of them. Media frames are left out.
        FrameAccumulator reader(FrameCodec::maxBodyLength);
        for (const auto& write : connection->writes)
            for (const auto& frame : reader.feed(write.bytes))
                if (frame.kind == FrameKind::control) out.push_back(MessageCodec::decode(frame.body));
        return out;
    }

    SerialQueue queue{"test.channel"};
    std::shared_ptr<testing::FakeTlsConnection> connection = std::make_shared<testing::FakeTlsConnection>();
    std::shared_ptr<SecureChannel> channel;
    std::vector<SecureChannel::ChannelState> states;
    std::vector<Message> messages;
    std::vector<Frame> media;
    std::vector<std::string> trace;
    std::vector<std::string> log;
};

TEST(SecureChannelNegotiation, AcceptsOnlyTls12WithAnAcceptedSuite) {
    struct Case {
        const char* name;
        std::optional<TlsMetadata> metadata;
        bool accepted;
        const char* traceLine;
    };
    const std::vector<Case> cases = {
        {"ECDHE-PSK", TlsMetadata{0x0303, 0xCCAC}, true, "tls: negotiated ECDHE-PSK (v2, forward secret)"},
        {"PSK", TlsMetadata{0x0303, 0x00A8}, true, "tls: negotiated PSK (v1)"},
        {"DHE-PSK", TlsMetadata{0x0303, 0x00AA}, false, nullptr},
        {"TLS 1.3", TlsMetadata{0x0304, 0x1303}, false, nullptr},
        {"TLS 1.1 with an accepted suite", TlsMetadata{0x0302, 0xCCAC}, false, nullptr},
        {"no TLS", std::nullopt, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChannel f;
        // Replaces the fake's metadata before the channel becomes ready, because that is when it
        // is checked.
        f.connection->metadata = c.metadata;
        f.makeReady();
        if (c.accepted) {
            EXPECT_EQ(f.states, (std::vector{SecureChannel::ChannelState::connecting(),
                                             SecureChannel::ChannelState::ready()}));
            // The order matters: the negotiated suite is traced before the channel says it is
            // receiving.
            EXPECT_EQ(f.trace, (std::vector<std::string>{"state preparing", "state ready", c.traceLine,
                                                         "channel ready, receiving"}));
            EXPECT_TRUE(f.connection->receiveHandler);
            // A minimum of one byte lets a short frame through without waiting for more; one read
            // takes at most 512 KiB.
            EXPECT_EQ(f.connection->receiveMin, 1u);
            EXPECT_EQ(f.connection->receiveMax, 524288u);
            EXPECT_EQ(f.connection->cancels, 0);
        } else {
            EXPECT_EQ(f.trace, (std::vector<std::string>{
                                   "state preparing", "state ready",
                                   "channel ready but negotiation rejected (cipher/version mismatch)"}));
            EXPECT_EQ(f.connection->cancels, 1);
            // A rejected peer is cancelled without a read ever being started, so none of its bytes
            // reach the frame decoder.
            EXPECT_FALSE(f.connection->receiveHandler);
            // Closed follows the platform's own cancelled report, so the test has to send it. The
            // owner then sees the failure with its reason before the close.
            f.connection->state(ConnectionState::Kind::cancelled);
            EXPECT_EQ(f.states,
                      (std::vector{SecureChannel::ChannelState::connecting(),
                                   SecureChannel::ChannelState::failed(
                                       "peer did not negotiate krlink authenticated encryption"),
                                   SecureChannel::ChannelState::closed()}));
        }
    }
}

TEST(SecureChannelStates, PlatformStatesMapToChannelStates) {
    FakeChannel f;
    f.connection->state(ConnectionState::Kind::setup);
    f.connection->state(ConnectionState::Kind::waiting, "network down");
    f.connection->state(ConnectionState::Kind::failed, "Connection reset by peer");
    f.connection->state(ConnectionState::Kind::cancelled);
    f.connection->state(ConnectionState::Kind::cancelled);
    // Five platform states give three channel states: setup and waiting share one connecting, and
    // the second cancelled adds nothing. The trace below still has a line for each report.
    EXPECT_EQ(f.states, (std::vector{SecureChannel::ChannelState::connecting(),
                                     SecureChannel::ChannelState::failed("Connection reset by peer"),
                                     SecureChannel::ChannelState::closed()}));
    EXPECT_EQ(f.trace, (std::vector<std::string>{"state setup", "state waiting(network down)",
                                                 "state failed(Connection reset by peer)",
                                                 "channel failed: Connection reset by peer", "state cancelled",
                                                 "state cancelled"}));
}

TEST(SecureChannelReceive, DeliversControlAndMediaFramesInOrder) {
    FakeChannel f;
    f.makeReady();
    Frame audioIn{FrameKind::audioIn, 0, 77, {1, 2, 3}};
    auto chunk = concat({controlFrame(R"({"id":1,"t":1,"type":"ping"})"), FrameCodec::encode(audioIn),
                         controlFrame(R"({"id":2,"t":2,"type":"ping"})")});
    // Split mid-frame: the second half completes it.
    f.connection->deliver({chunk.begin(), chunk.begin() + 30});
    f.connection->deliver({chunk.begin() + 30, chunk.end()});
    ASSERT_EQ(f.messages.size(), 2u);
    EXPECT_EQ(std::get<msg::Ping>(f.messages[0]).t, 1);
    EXPECT_EQ(std::get<msg::Ping>(f.messages[1]).t, 2);
    ASSERT_EQ(f.media.size(), 1u);
    EXPECT_EQ(f.media[0], audioIn);
    EXPECT_EQ(f.trace[4], "channel rx 30B");
    EXPECT_TRUE(f.connection->receiveHandler) << "the loop reads on";
}

TEST(SecureChannelReceive, APausedChannelReadsOnOnlyOnceEveryPauseIsResumed) {
    FakeChannel f;
    f.makeReady();
    // Pauses twice from inside the delivery, which is the point where the channel decides whether
    // to ask for more bytes. Pauses are counted, so two of them need two resumes.
    f.channel->onControl = [&](const Message& message) {
        f.messages.push_back(message);
        f.channel->pauseReceiving();
        f.channel->pauseReceiving();
    };
    f.connection->deliver(controlFrame(R"({"id":1,"t":1,"type":"ping"})"));
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_FALSE(f.connection->receiveHandler) << "held after the frames at hand";
    f.channel->resumeReceiving();
    // Waits for anything the resume put on the queue, so the check sees its effect.
    f.queue.sync([] {});
    EXPECT_FALSE(f.connection->receiveHandler) << "one pause is still held";
    f.channel->resumeReceiving();
    f.queue.sync([] {});
    EXPECT_TRUE(f.connection->receiveHandler) << "reads on";
    // A resume without a pause changes nothing.
    f.channel->resumeReceiving();
    f.queue.sync([] {});
    // Replaces the handler that pauses, since otherwise the next frame would stop the reading
    // again.
    f.channel->onControl = [&](const Message& message) { f.messages.push_back(message); };
    f.connection->deliver(controlFrame(R"({"id":2,"t":2,"type":"ping"})"));
    EXPECT_EQ(f.messages.size(), 2u);
    EXPECT_TRUE(f.connection->receiveHandler);
}

TEST(SecureChannelReceive, BrokenFrameSendsInvalidMessageAndCancels) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> tail;
        const char* detail;
    };
    // The first four bytes are a big-endian length that covers the ten header bytes after it and
    // the body. Nine is therefore too short for any frame, and 0x00400001 is 4194305, one more
    // than 4 MiB. Both are refused from the length alone, with nothing after it.
    const std::vector<Case> cases = {
        {"kind 7", {0, 0, 0, 10, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "unknownKind(7)"},
        {"length 9", {0, 0, 0, 9}, "empty"},
        {"length over 4 MiB", {0, 0x40, 0, 1}, "oversized(4194305)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChannel f;
        f.makeReady();
        // Both frames come in one read, and the broken one costs the good one its delivery.
        f.connection->deliver(concat({controlFrame(R"({"id":1,"t":1,"type":"ping"})"), c.tail}));
        EXPECT_TRUE(f.messages.empty()) << "the good frame before the broken one is not delivered";
        auto written = f.written();
        // The error is the one message written, and it has to go out before the connection is
        // cancelled, or the peer would not learn the reason.
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(std::get<msg::Error>(written[0]), (msg::Error{"invalidMessage", std::string(c.detail)}));
        EXPECT_EQ(f.connection->cancels, 1);
        EXPECT_FALSE(f.connection->receiveHandler) << "the loop ends";
        f.connection->state(ConnectionState::Kind::cancelled);
        EXPECT_EQ(f.states.back(), SecureChannel::ChannelState::closed());
    }
}

TEST(SecureChannelReceive, UndecodableControlFrameIsLoggedAndSkipped) {
    FakeChannel f;
    f.makeReady();
    // All three frames are well formed and two have bad content: the first has no type, the second
    // no t. Bad content costs that one message, while a broken frame ends the connection, because
    // frame boundaries are still known here.
    f.connection->deliver(concat({controlFrame(R"({"x":1})"), controlFrame(R"({"id":1,"type":"ping"})"),
                                  controlFrame(R"({"id":3,"t":3,"type":"ping"})")}));
    ASSERT_EQ(f.log.size(), 2u);
    // Searching from position 0 tests for a prefix. The rest of the line is the JSON error's own
    // text, so just the mention of the absent field is checked.
    EXPECT_EQ(f.log[0].rfind("control decode failed (7B): badJSON(", 0), 0u) << f.log[0];
    EXPECT_NE(f.log[0].find("type"), std::string::npos) << f.log[0];
    // The count is the JSON body without the frame header: 22 bytes here.
    EXPECT_EQ(f.log[1], R"j(control decode failed (22B): missingField("ping", "t"))j");
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(std::get<msg::Ping>(f.messages[0]).t, 3);
    EXPECT_EQ(f.connection->cancels, 0);
}

TEST(SecureChannelReceive, EndOfStreamClosesOnceAfterTheLastBytes) {
    struct Case {
        const char* name;
        bool complete;
        std::optional<std::string> error;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"clean close", true, std::nullopt, "channel EOF (complete=true err=nil)"},
        {"receive error", false, std::string("Connection reset by peer"),
         "channel EOF (complete=false err=Connection reset by peer)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChannel f;
        f.makeReady();
        // The last bytes and the end of the stream come in the same callback, so the channel has
        // to decode before it closes.
        f.connection->deliver(controlFrame(R"({"id":5,"t":5,"type":"ping"})"), c.complete, c.error);
        ASSERT_EQ(f.messages.size(), 1u) << "bytes that come with the end are processed first";
        EXPECT_EQ(f.trace.back(), c.line);
        EXPECT_EQ(f.connection->cancels, 1);
        f.connection->state(ConnectionState::Kind::cancelled);
        // The end of the stream and the platform's cancelled report both lead to closing, but the
        // owner must be told once.
        EXPECT_EQ(std::count(f.states.begin(), f.states.end(), SecureChannel::ChannelState::closed()), 1);
    }
}

TEST(SecureChannelSend, ControlMessagesAreFramedAsControlWrites) {
    FakeChannel f;
    msg::Pong pong;
    pong.id = 4;
    pong.t = 1.5;
    // The channel was never started or made ready; the write is handed to the connection all the
    // same.
    f.channel->send(pong);
    ASSERT_EQ(f.connection->writes.size(), 1u);
    EXPECT_EQ(f.connection->writes[0].bytes, FrameCodec::encodeControl(MessageCodec::encode(pong)));
    EXPECT_EQ(f.connection->writes[0].writeClass, WriteClass::control);
    // A message that cannot be encoded is dropped silently.
    f.channel->send(msg::Unknown{"mystery"});
    EXPECT_EQ(f.connection->writes.size(), 1u);
}

TEST(SecureChannelSend, VideoFramesPassTheGateAndReleaseTheirSlot) {
    FakeChannel f;
    // Flag 0x01 marks a keyframe, which the gate lets through whatever is in flight.
    Frame video{FrameKind::video, 0x01, 1000, std::vector<std::uint8_t>(100000, 0xAB)};
    int completions = 0;
    f.channel->sendMedia(video, [&] { ++completions; });
    ASSERT_EQ(f.connection->writes.size(), 1u);
    EXPECT_EQ(f.connection->writes[0].bytes, FrameCodec::encode(video)) << "header and body as one message";
    EXPECT_EQ(f.connection->writes[0].writeClass, WriteClass::media);
    // The gate counts the whole encoded frame: 100000 bytes of body and 14 of header.
    EXPECT_EQ(f.channel->videoGate().snapshot().inFlightBytes, 100014);
    EXPECT_EQ(f.channel->videoGate().snapshot().inFlightFrames, 1);
    // Runs the stored completion as the connection would when the write is done. It has to free
    // the gate's slot as well as call the sender, or the gate would fill up for good.
    f.connection->writes[0].completion();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(f.channel->videoGate().snapshot().inFlightBytes, 0);
    EXPECT_EQ(f.channel->videoStats().report(0).frames, 1);
}

TEST(SecureChannelSend, RefusedVideoFrameCompletesAtOnceWithoutAWrite) {
    FakeChannel f;
    Frame delta{FrameKind::video, 0x00, 1, {1, 2, 3}};
    // The fake does not run completions by itself, so these three frames stay in flight and fill
    // the gate for frames that are not keyframes.
    for (int i = 0; i < 3; ++i) f.channel->sendMedia(delta);
    ASSERT_EQ(f.connection->writes.size(), 3u);
    bool completed = false;
    f.channel->sendMedia(delta, [&] { completed = true; });
    // The sender is told at once, though nothing was written, so code that counts on the
    // completion does not get stuck.
    EXPECT_TRUE(completed);
    EXPECT_EQ(f.connection->writes.size(), 3u);
    EXPECT_EQ(f.channel->videoGate().snapshot().dropped, 1);
    // Audio is not gated.
    f.channel->sendMedia(Frame{FrameKind::audio, 0, 9, {4, 5}});
    EXPECT_EQ(f.connection->writes.size(), 4u);
    // Still three: the audio write took no slot.
    EXPECT_EQ(f.channel->videoGate().snapshot().inFlightFrames, 3);
}

// Over the real listener --------------------------------------------------------------------------

TEST(SecureChannelLoopback, PingRoundTrip) {
    ChannelHarness server;
    auto peer = server.connectPeer();
    // The peer ends up with the forward secret suite, the first in the listener's list.
    EXPECT_EQ(peer->negotiatedSuite(), KRTLS::ecdhePskSuite);
    peer->send(msg::Ping{7, 123.5});
    auto pong = peer->next<msg::Pong>(5);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->id, 7);
    EXPECT_EQ(pong->t, 123.5);
    EXPECT_TRUE(server.waitState(0, Kind::ready, 5));
    EXPECT_TRUE(server.waitLine("trace: channel rx ", 5));
    peer->close();
    EXPECT_TRUE(server.waitState(0, Kind::closed, 5));
    // The peer closed in an orderly way, so the line shows a complete stream and no error.
    EXPECT_TRUE(server.waitLine("trace: channel EOF (complete=true err=nil)", 5));
}

TEST(SecureChannelLoopback, GoodFrameThenBadKindGetsErrorThenClose) {
    ChannelHarness server;
    auto peer = server.connectPeer();
    // One write carries a valid ping and then a frame of kind 9 with a length of 10, which is a
    // header and no body. The kind is thus the one thing wrong with it.
    peer->sendRaw(concat({controlFrame(R"({"id":1,"t":1,"type":"ping"})"), {0, 0, 0, 10, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
    auto json = peer->nextJson(5);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, R"j({"code":"invalidMessage","detail":"unknownKind(9)","type":"error"})j");
    EXPECT_TRUE(peer->waitClosed(5));
    EXPECT_EQ(peer->closeReason(), "") << "the server ends with close_notify after the error went out";
    // That something does not arrive can be shown only by waiting, so the wait is kept short.
    EXPECT_FALSE(server.nextControl(0.2)) << "the ping before the broken frame is not delivered";
    EXPECT_TRUE(server.waitState(0, Kind::closed, 5));
}

TEST(SecureChannelLoopback, UndecodableControlFrameIsLoggedAndTheNextDelivered) {
    ChannelHarness server;
    auto peer = server.connectPeer();
    peer->sendJson(R"({"x":1})");
    peer->send(msg::Ping{2, 2});
    // A pong to the second message shows that the bad one before it did not stop the reading.
    EXPECT_TRUE(peer->next<msg::Pong>(5));
    EXPECT_TRUE(server.waitLine("log: control decode failed (7B): ", 5));
    EXPECT_FALSE(peer->isClosed());
}

TEST(SecureChannelLoopback, RotateRefusesTheOldKeyAndAcceptsTheNew) {
    ChannelHarness server;
    // Taken before the rotation, so these options still hold the old key.
    auto oldOptions = server.peerOptions();
    server.rotateKey();
    auto newOptions = server.peerOptions();
    // The refusal comes during the handshake, so connect itself throws and there is no peer to
    // ask.
    EXPECT_THROW(TestPeer::connect(oldOptions), TestPeerError);
    auto peer = TestPeer::connect(newOptions);
    peer->send(msg::Ping{1, 1});
    EXPECT_TRUE(peer->next<msg::Pong>(5));
}

TEST(SecureChannelHostile, LengthOfFourMebibytesThenSilenceStaysBounded) {
    ChannelHarness server;
    auto peer = server.connectPeer();
    // The largest accepted length, a few body bytes, then nothing.
    peer->sendRaw(std::vector<std::uint8_t>{0, 0x40, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3});
    EXPECT_TRUE(server.waitLine("trace: channel rx 17B", 5));
    // An unfinished frame is not passed on, and waiting for the rest is no reason to close.
    EXPECT_FALSE(server.nextMedia(0.3));
    EXPECT_FALSE(peer->isClosed());
    // The channel keeps serving the same connection's close normally.
    peer->close();
    EXPECT_TRUE(server.waitState(0, Kind::closed, 5));
    // One more byte over the limit is refused before any body arrives.
    auto second = server.connectPeer();
    second->sendRaw(std::vector<std::uint8_t>{0, 0x40, 0, 1});
    auto json = second->nextJson(5);
    ASSERT_TRUE(json);
    // The limit applies to the length field, so the error comes after four bytes and no body has
    // to be stored.
    EXPECT_EQ(*json, R"j({"code":"invalidMessage","detail":"oversized(4194305)","type":"error"})j");
    EXPECT_TRUE(second->waitClosed(5));
}

TEST(SecureChannelHostile, TenThousandTinyFramesInOneWrite) {
    ChannelHarness server;
    auto peer = server.connectPeer();
    std::vector<std::uint8_t> burst;
    // Large enough that the burst spans many reads, whose edges can fall anywhere in a frame.
    constexpr int count = 10000;
    for (int i = 0; i < count; ++i) {
        auto frame = FrameCodec::encodeControl(MessageCodec::encode(msg::Ping{i, 0}));
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    peer->sendRaw(burst);
    for (int i = 0; i < count; ++i) {
        auto pong = peer->next<msg::Pong>(10);
        // Asserts rather than expects, so the first lost pong ends the test instead of adding a
        // ten-second wait for each one after it.
        ASSERT_TRUE(pong) << "pong " << i;
        // The ids have to come back in sending order, with none lost or repeated.
        ASSERT_EQ(pong->id, i);
    }
    EXPECT_FALSE(peer->isClosed());
}

// A server channel whose one peer has stopped reading, so that writes pile up in the given queues;
// counts the write completions that fire.
struct NonReadingPeer {
    NonReadingPeer(std::size_t mediaQueueBytes, std::size_t queueBytes, double writeStallSeconds)
        : server(limits(mediaQueueBytes, queueBytes, writeStallSeconds)), peer(server.connectPeer()) {
        // Reading stops after connecting, so the handshake can still complete.
        peer->setReading(false);
        channel = server.channel(0);
    }

    // Static because it is called while the members are still being built. Fields not set here
    // keep their defaults.
    static ServerLimits limits(std::size_t mediaQueueBytes, std::size_t queueBytes, double writeStallSeconds) {
        ServerLimits limits;
        limits.connection.mediaQueueBytes = mediaQueueBytes;
        limits.connection.queueBytes = queueBytes;
        limits.connection.writeStallSeconds = writeStallSeconds;
        return limits;
    }
    // Waits, at most the given time, until count completions have fired.
    void waitCompletions(int count, std::chrono::seconds timeout) {
        // Uses the steady clock, so a change of the system time cannot lengthen or shorten the
        // wait. On timeout it simply returns, and the caller has to check the count.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (completions.load() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::atomic<int> completions{0};  // first: it outlives the server, whose end may still complete writes
    ChannelHarness server;
    // Built from the server and declared after it, so the peer is also destroyed first.
    std::unique_ptr<TestPeer> peer;
    std::shared_ptr<SecureChannel> channel;
};

TEST(SecureChannelHostile, ReaderThatNeverReadsIsDisconnectedWithEveryCompletionFired) {
    // Four MiB for media, eight MiB for the whole queue and a stall limit of one second, so that
    // the disconnect comes within the test's time.
    NonReadingPeer link(4u << 20, 8u << 20, 1.0);
    ASSERT_TRUE(link.channel);
    ASSERT_TRUE(link.server.waitState(0, Kind::ready, 5));

    // Keyframes pass the gate whatever is in flight; the write queue has to hold the line.
    int sent = 0;
    const auto start = std::chrono::steady_clock::now();
    // Ends when the channel fails; the limits of 2000 frames and 20 seconds keep a channel that
    // never fails from hanging the test. A timeout of 0 just looks at the states already recorded.
    while (!link.server.waitState(0, Kind::failed, 0) && sent < 2000 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        link.channel->sendMedia(Frame{FrameKind::video, 0x01, static_cast<std::uint64_t>(sent),
                                      std::vector<std::uint8_t>(1 << 20, 0x5A)},
                                [&] { ++link.completions; });
        ++sent;
        // Spaces the frames out so that the stall time can run out while sending goes on.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(link.server.waitState(0, Kind::failed, 10));
    auto states = link.server.states(0);
    auto failed = std::find_if(states.begin(), states.end(), [](const auto& s) { return s.kind == Kind::failed; });
    EXPECT_EQ(failed->reason, "peer stopped reading");

    // Every write completion fired exactly once, and the gate has no frame left in flight.
    std::promise<void> drained;
    // A marker on the server's queue: once it has run, the work queued before it has run too.
    link.server.queue().post([&] { drained.set_value(); });
    drained.get_future().wait();
    link.waitCompletions(sent, std::chrono::seconds(5));
    // Fewer would mean a lost completion, more would mean one that fired twice. Frames still
    // queued at the disconnect have to be counted as well.
    EXPECT_EQ(link.completions.load(), sent);
    EXPECT_EQ(link.channel->videoGate().snapshot().inFlightFrames, 0);
    // Sending after the end still completes.
    std::promise<void> late;
    link.channel->sendMedia(Frame{FrameKind::video, 0x01, 1, {1}}, [&] { late.set_value(); });
    EXPECT_EQ(late.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(SecureChannelHostile, ControlMessagesOvertakeDroppedMediaWhenTheQueueIsFull) {
    // A stall limit of 30 seconds keeps the server from disconnecting the peer while it is not
    // reading, so full queues are the one thing tested.
    NonReadingPeer link(2u << 20, 4u << 20, 30);
    ASSERT_TRUE(link.channel);
    ASSERT_TRUE(link.server.waitState(0, Kind::ready, 5));

    // Fill the socket buffers and the queue with audio until frames are dropped.
    const int frames = 200;
    for (int i = 0; i < frames; ++i)
        link.channel->sendMedia(Frame{FrameKind::audio, 0, static_cast<std::uint64_t>(i),
                                      std::vector<std::uint8_t>(256 * 1024, 0x11)},
                                [&] { ++link.completions; });
    // Sent after all the audio, when the media queue has already overflowed. It has to be queued
    // even so.
    link.channel->send(msg::Pong{99, 1, std::nullopt});

    link.peer->setReading(true);
    auto pong = link.peer->next<msg::Pong>(10);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->id, 99);
    // Dropped frames complete as well as sent ones, so the count should reach exactly 200.
    link.waitCompletions(frames, std::chrono::seconds(10));
    EXPECT_EQ(link.completions.load(), frames);
    // Counts what did arrive, until half a second passes without a frame. A result between 1 and
    // 199 shows that the queue dropped some frames and kept others.
    std::uint64_t received = 0;
    while (auto frame = link.peer->nextMedia(0.5)) received += 1;
    EXPECT_LT(received, static_cast<std::uint64_t>(frames)) << "some media was dropped";
    EXPECT_GT(received, 0u);
    // Dropping media must not end the connection.
    EXPECT_FALSE(link.peer->isClosed());
}

}  // namespace
}  // namespace kestrune
