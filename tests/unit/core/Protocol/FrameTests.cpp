// The frame layout and the frame reader: golden bytes, every error, and chunkings of a byte stream.

#include "core/Protocol/Frame.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrune {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Builds the 14 header bytes by hand, so expected bytes don't depend on the encoder under test.
// The big-endian length counts the ten bytes after it (kind, flags and eight of timestamp) plus
// the body: header(10, 0) is a whole frame without a body. The length isn't checked against what
// follows, which lets a test send 9 or 0x400000.
Bytes header(uint32_t length, uint8_t kind, uint8_t flags = 0, uint64_t timestamp = 0) {
    Bytes b = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), kind, flags};
    // Highest byte first: a timestamp of 1000 ends in 0x03, 0xE8. shift must be signed, or the
    // comparison with zero would hold forever.
    for (int shift = 56; shift >= 0; shift -= 8) {
        b.push_back(static_cast<uint8_t>(timestamp >> shift));
    }
    return b;
}

// Returns the error thrown by feed(). If none comes, the recorded failure is what counts: the
// returned empty() only gives the caller something to go on with, and it would match the tests
// that expect "empty".
FrameError feedError(FrameAccumulator& acc, const Bytes& bytes) {
    try {
        acc.feed(bytes);
    } catch (const FrameError& e) {
        return e;
    }
    ADD_FAILURE() << "feed did not fail";
    return FrameError::empty();
}

TEST(FrameKindTest, RawValues) {
    EXPECT_EQ(frameKindFromRaw(0), FrameKind::control);
    EXPECT_EQ(frameKindFromRaw(1), FrameKind::video);
    EXPECT_EQ(frameKindFromRaw(2), FrameKind::audio);
    EXPECT_EQ(frameKindFromRaw(3), FrameKind::audioIn);
    EXPECT_EQ(frameKindFromRaw(4), std::nullopt);
    // 4 is the first value past the known kinds; 255 is the largest a byte can hold.
    EXPECT_EQ(frameKindFromRaw(255), std::nullopt);
}

TEST(FrameErrorTest, Texts) {
    EXPECT_EQ(FrameError::empty().text(), "empty");
    EXPECT_EQ(FrameError::oversized(5000000).text(), "oversized(5000000)");
    EXPECT_EQ(FrameError::unknownKind(7).text(), "unknownKind(7)");
    EXPECT_STREQ(FrameError::unknownKind(255).what(), "unknownKind(255)");
    EXPECT_EQ(FrameError::oversized(4194305).value(), 4194305);
    EXPECT_EQ(FrameError::unknownKind(9).kind(), FrameError::Kind::unknownKind);
}

TEST(FrameCodecTest, GoldenBytes) {
    struct Case {
        const char* name;
        Frame frame;
        Bytes expected;
    };
    const Case cases[] = {
        {"video keyframe, ts 1000, 3-byte body",
         Frame{FrameKind::video, 1, 1000, {0xAA, 0xBB, 0xCC}},
         {0x00, 0x00, 0x00, 0x0D,  // length = 10 + 3
          0x01,                    // kind video
          0x01,                    // flags: keyframe
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xE8,  // timestamp 1000
          0xAA, 0xBB, 0xCC}},
        {"control, empty body",
         Frame{FrameKind::control, 0, 0, {}},
         {0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"audio, timestamp high and low halves",
         Frame{FrameKind::audio, 0x80, 0x0102030405060708ULL, {0x7F}},
         {0x00, 0x00, 0x00, 0x0B, 0x02, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x7F}},
        {"audioIn, largest timestamp",
         Frame{FrameKind::audioIn, 0xFF, UINT64_MAX, {}},
         {0x00, 0x00, 0x00, 0x0A, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes encoded = FrameCodec::encode(c.frame);
        EXPECT_EQ(encoded, c.expected);
        // encodeHeader() gets only the body's size, so a header can be made apart from the body.
        // It must match the first 14 bytes of the full encoding: 4 of length, 1 of kind, 1 of
        // flags and 8 of timestamp.
        const auto head = FrameCodec::encodeHeader(c.frame.kind, c.frame.flags, c.frame.timestamp,
                                                   c.frame.body.size());
        EXPECT_EQ(Bytes(head.begin(), head.end()), Bytes(c.expected.begin(), c.expected.begin() + 14));

        FrameAccumulator acc(FrameCodec::maxBodyLength);
        const auto frames = acc.feed(encoded);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], c.frame);
        EXPECT_EQ(acc.bufferedCount(), 0u);
    }
}

TEST(FrameCodecTest, EncodeControl) {
    // A control frame carries flags 0 and timestamp 0, the defaults of header().
    EXPECT_EQ(FrameCodec::encodeControl(""), header(10, 0));
    EXPECT_EQ(FrameCodec::encodeControl(R"({"type":"ping"})"),
              concat({header(10 + 15, 0), Bytes{'{', '"', 't', 'y', 'p', 'e', '"', ':', '"', 'p', 'i', 'n', 'g',
                                                 '"', '}'}}));
}

TEST(FrameAccumulatorTest, TwoAndAHalfFramesThenTheRest) {
    const Frame a{FrameKind::control, 0, 0, {'{', '}'}};
    const Frame b{FrameKind::video, 1, 42, Bytes(100, 0x11)};
    const Frame c{FrameKind::audio, 0, 7, Bytes(50, 0x22)};
    const Bytes stream = concat({FrameCodec::encode(a), FrameCodec::encode(b), FrameCodec::encode(c)});
    // The frames take 16, 114 and 64 bytes, 194 in all. Cutting 30 off leaves the first call with
    // frames a and b and 34 bytes of c, which must wait in the buffer.
    const size_t cut = stream.size() - 30;

    FrameAccumulator acc(FrameCodec::maxBodyLength);
    EXPECT_EQ(acc.feed(std::span(stream).first(cut)), (std::vector<Frame>{a, b}));
    EXPECT_EQ(acc.bufferedCount(), FrameCodec::encode(c).size() - 30);
    EXPECT_EQ(acc.feed(std::span(stream).subspan(cut)), (std::vector<Frame>{c}));
    EXPECT_EQ(acc.bufferedCount(), 0u);
}

TEST(FrameAccumulatorTest, OneByteAtATimeCompletesOnlyOnTheLastByte) {
    const Frame f{FrameKind::video, 1, 1000, {1, 2, 3}};
    const Bytes bytes = FrameCodec::encode(f);
    FrameAccumulator acc(FrameCodec::maxBodyLength);
    // The frame has 17 bytes, so the 16 calls in this loop must return nothing; the last byte is
    // kept for the call below.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        EXPECT_TRUE(acc.feed(std::span(&bytes[i], 1)).empty()) << "byte " << i;
    }
    EXPECT_EQ(acc.feed(std::span(&bytes.back(), 1)), std::vector<Frame>{f});
}

TEST(FrameAccumulatorTest, ShortPrefixesWait) {
    FrameAccumulator acc(FrameCodec::maxBodyLength);
    EXPECT_TRUE(acc.feed(Bytes{0, 0, 0}).empty());  // three zero bytes: no length yet, no error
    // An empty read is allowed and changes nothing.
    EXPECT_TRUE(acc.feed(Bytes{}).empty());
    EXPECT_EQ(acc.bufferedCount(), 3u);
}

TEST(FrameAccumulatorTest, LengthFieldLimits) {
    {
        FrameAccumulator acc(FrameCodec::maxBodyLength);
        // 10 is the smallest valid length: kind, flags and timestamp with no body.
        const auto frames = acc.feed(header(10, 0));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_TRUE(frames[0].body.empty());
    }
    // Below 10 the length can't even cover the rest of the header.
    for (const uint32_t length : {9u, 1u, 0u}) {
        FrameAccumulator acc(FrameCodec::maxBodyLength);
        EXPECT_EQ(feedError(acc, header(length, 0)).text(), "empty") << length;
    }
    {
        // The largest accepted length: the header alone waits; the whole frame arrives.
        FrameAccumulator acc(FrameCodec::maxBodyLength);
        // 0x400000 is 4194304. The length includes ten header bytes, so the largest body is
        // 4194294 bytes.
        EXPECT_TRUE(acc.feed(header(0x400000, 1)).empty());
        const auto frames = acc.feed(Bytes(0x400000 - 10, 0x5A));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].body.size(), 0x400000u - 10);
    }
    {
        // One above: refused as soon as the four length bytes are in, with no body sent.
        FrameAccumulator acc(FrameCodec::maxBodyLength);
        const FrameError e = feedError(acc, Bytes{0x00, 0x40, 0x00, 0x01});
        EXPECT_EQ(e.kind(), FrameError::Kind::oversized);
        EXPECT_EQ(e.value(), 4194305);
        EXPECT_EQ(e.text(), "oversized(4194305)");
    }
    {
        // The largest 32-bit length stays positive in the comparison.
        FrameAccumulator acc(FrameCodec::maxBodyLength);
        EXPECT_EQ(feedError(acc, Bytes{0xFF, 0xFF, 0xFF, 0xFF}).text(), "oversized(4294967295)");
    }
    {
        // The limit given to the constructor applies to the length field, not to the body: with
        // 100, a body of 90 bytes passes and a length of 101 is refused. The same reader goes on
        // to the second header after returning a frame.
        FrameAccumulator acc(100);
        EXPECT_EQ(acc.feed(concat({header(100, 0), Bytes(90, 0)})).size(), 1u);
        EXPECT_EQ(feedError(acc, header(101, 0)).text(), "oversized(101)");
    }
}

TEST(FrameAccumulatorTest, UnknownKindOnlyOnceTheFrameIsComplete) {
    FrameAccumulator acc(FrameCodec::maxBodyLength);
    const Bytes frame = concat({header(13, 4), Bytes{1, 2, 3}});
    // The kind is the fifth byte, yet 16 of the 17 bytes pass without an error; a reader that
    // checked the kind early would throw here.
    EXPECT_TRUE(acc.feed(std::span(frame).first(frame.size() - 1)).empty());
    const FrameError e = feedError(acc, Bytes{frame.back()});
    EXPECT_EQ(e.text(), "unknownKind(4)");
    EXPECT_EQ(e.value(), 4);
}

TEST(FrameAccumulatorTest, ErrorDropsFramesOfTheSameCallAndKeepsTheOffendingHeader) {
    const Bytes good = FrameCodec::encodeControl(R"({"type":"ping","id":1,"t":0})");
    const Bytes bad = concat({header(12, 9), Bytes{0, 0}});
    {
        // Nothing buffered before the call.
        FrameAccumulator acc(FrameCodec::maxBodyLength);
        // The good frame is lost: feed() throws instead of returning, and the frame's bytes have
        // left the buffer. What stays is the 16-byte bad frame.
        EXPECT_EQ(feedError(acc, concat({good, bad})).text(), "unknownKind(9)");
        EXPECT_EQ(acc.bufferedCount(), bad.size());
    }
    {
        // Part of the good frame buffered by an earlier call.
        FrameAccumulator acc(FrameCodec::maxBodyLength);
        EXPECT_TRUE(acc.feed(std::span(good).first(5)).empty());
        EXPECT_EQ(feedError(acc, concat({Bytes(good.begin() + 5, good.end()), bad})).text(), "unknownKind(9)");
        EXPECT_EQ(acc.bufferedCount(), bad.size());
    }
    {
        FrameAccumulator acc(FrameCodec::maxBodyLength);
        // A length of 3 is refused at the header, so both good frames are gone and its 14 bytes
        // remain.
        EXPECT_EQ(feedError(acc, concat({good, good, header(3, 0)})).text(), "empty");
        EXPECT_EQ(acc.bufferedCount(), 14u);
    }
}

TEST(FrameAccumulatorTest, AnUnknownKindFoundOnceALargeFrameIsCompleteKeepsItAndWhatFollows) {
    // The frame was assembled in its own buffer over several calls; the error keeps every byte from its
    // header on, the bytes after it in the same call included.
    const Bytes bad = concat({header(10 + 5000, 6), Bytes(5000, 0x33)});
    const Bytes next = FrameCodec::encodeControl("{}");
    FrameAccumulator acc(FrameCodec::maxBodyLength);
    // 20 bytes are the header and 6 of the body; 3000 more make the 3020 counted below.
    EXPECT_TRUE(acc.feed(std::span(bad).first(20)).empty());
    EXPECT_TRUE(acc.feed(std::span(bad).subspan(20, 3000)).empty());
    EXPECT_EQ(acc.bufferedCount(), 3020u);
    EXPECT_EQ(feedError(acc, concat({Bytes(bad.begin() + 3020, bad.end()), next})).text(), "unknownKind(6)");
    // 5014 bytes of the bad frame and 16 of the next: 5030.
    EXPECT_EQ(acc.bufferedCount(), bad.size() + next.size());
}

TEST(FrameAccumulatorTest, ARecycledBodyCarriesTheNextLargeFrame) {
    std::mt19937 rng(7);
    auto large = [&](size_t size) {
        Frame f{FrameKind::control, 0, 0, Bytes(size)};
        // With random content, bytes put in the wrong place show up in the comparison.
        for (auto& b : f.body) b = static_cast<uint8_t>(rng());
        return f;
    };
    // A buffer given back is recognised by its capacity, which no freshly made body has.
    auto giveBack = [](FrameAccumulator& acc) {
        // Moving a vector hands over its storage, so the address taken here still identifies the
        // buffer after recycle(). It has no elements, only a capacity of at least 1048576.
        Bytes spare;
        spare.reserve(1 << 20);
        const uint8_t* data = spare.data();
        acc.recycle(std::move(spare));
        return data;
    };
    FrameAccumulator acc(FrameCodec::maxBodyLength);

    // A frame that arrives whole, after a small one that leaves the spare alone.
    const uint8_t* spare = giveBack(acc);
    const Frame small{FrameKind::control, 0, 0, {'{', '}'}};
    const Frame whole = large(300000);
    auto frames = acc.feed(concat({FrameCodec::encode(small), FrameCodec::encode(whole)}));
    ASSERT_EQ(frames, (std::vector<Frame>{small, whole}));
    EXPECT_NE(frames[0].body.data(), spare);
    // The same address means the body was written into the spare rather than into new storage.
    EXPECT_EQ(frames[1].body.data(), spare);

    // A frame assembled over several reads.
    spare = giveBack(acc);
    const Frame pieces = large(350000);
    const Bytes bytes = FrameCodec::encode(pieces);
    // The encoded frame is 350014 bytes: 100000, then 200000, then the last 50014.
    EXPECT_TRUE(acc.feed(std::span(bytes).first(100000)).empty());
    EXPECT_TRUE(acc.feed(std::span(bytes).subspan(100000, 200000)).empty());
    frames = acc.feed(std::span(bytes).subspan(300000));
    ASSERT_EQ(frames, std::vector<Frame>{pieces});
    EXPECT_EQ(frames[0].body.data(), spare);

    // Without a spare, a body has a buffer of its own.
    const Frame fresh = large(300000);
    frames = acc.feed(FrameCodec::encode(fresh));
    ASSERT_EQ(frames, std::vector<Frame>{fresh});
    // The frame before took the spare, so this capacity must be below that of a returned buffer.
    EXPECT_LT(frames[0].body.capacity(), size_t{1} << 20);
}

TEST(FrameAccumulatorTest, RandomChunkingsOfAStreamGiveTheSameFrames) {
    std::mt19937 rng(20261217);
    std::vector<Frame> frames;
    Bytes stream;
    for (int i = 0; i < 300; ++i) {
        // Every tenth frame gets a body of up to 4999 bytes, the others up to 39, and a body may
        // be empty; small and large frames thus follow each other in one stream.
        Frame f{static_cast<FrameKind>(rng() % 4), static_cast<uint8_t>(rng()),
                (uint64_t{rng()} << 32) | rng(), Bytes(rng() % (i % 10 == 0 ? 5000 : 40))};
        for (auto& b : f.body) {
            b = static_cast<uint8_t>(rng());
        }
        const Bytes bytes = FrameCodec::encode(f);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        frames.push_back(std::move(f));
    }
    // 1 splits everything, 7 and 14 are half a header and a whole one, and the last exceeds the
    // stream, which stays under 165000 bytes.
    for (const size_t maxChunk : {1u, 7u, 14u, 100u, 4096u, 1u << 20}) {
        FrameAccumulator acc(FrameCodec::maxBodyLength);
        std::vector<Frame> got;
        for (size_t pos = 0; pos < stream.size();) {
            // n is at least 1 and at most what is left, so the loop moves on each time and stops
            // exactly at the end of the stream.
            const size_t n = std::min(stream.size() - pos, 1 + rng() % maxChunk);
            auto out = acc.feed(std::span(stream).subspan(pos, n));
            std::move(out.begin(), out.end(), std::back_inserter(got));
            pos += n;
        }
        EXPECT_EQ(got, frames) << "chunks up to " << maxChunk;
        EXPECT_EQ(acc.bufferedCount(), 0u);
    }
}

TEST(FrameAccumulatorTest, TenThousandTinyFramesInOneCall) {
    Bytes stream;
    for (uint64_t i = 0; i < 10000; ++i) {
        const auto h = FrameCodec::encodeHeader(FrameKind::audioIn, 0, i, 1);
        stream.insert(stream.end(), h.begin(), h.end());
        stream.push_back(static_cast<uint8_t>(i));
    }
    FrameAccumulator acc(FrameCodec::maxBodyLength);
    const auto frames = acc.feed(stream);
    ASSERT_EQ(frames.size(), 10000u);
    EXPECT_EQ(frames[9999].timestamp, 9999u);
    // 9999 is 0x270F, so the one-byte body is 0x0F; the timestamp shows the full number.
    EXPECT_EQ(frames[9999].body, Bytes{static_cast<uint8_t>(9999)});
}

}  // namespace
}  // namespace kestrune
