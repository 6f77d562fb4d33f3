/*
 * Turns frames into wire bytes and cuts a received byte stream back into frames. Both encoders and
 * the header-only variant go through one header writer, so they agree on the layout. On the
 * receiving side, feed keeps its state between calls in one of two places: a header that is still
 * incomplete waits in buffered_, while a frame whose header is complete grows in pendingBody_.
 * Feed first finishes whichever of these is open, then cuts whole frames straight from the
 * caller's bytes. Body buffers come from a pool and return to it through recycle or keep.
 */
#include "core/Protocol/Frame.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

namespace {

// Each byte is widened before its shift; a plain uint8_t would promote to int, and a top byte of
// 0x80 or more would run into the sign bit.
uint32_t readUInt32BE(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint64_t readUInt64BE(const uint8_t* p) {
    return (uint64_t{readUInt32BE(p)} << 32) | readUInt32BE(p + 4);
}

void writeUInt32BE(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The length field counts what follows it: kind, flags and timestamp (1 + 1 + 8 = 10 bytes) plus
// the body. A body of 5 bytes is announced as 15, and the whole frame takes 19. The cast to 32
// bits drops higher bits, hence the caller's size limit.
void writeHeader(uint8_t* p, FrameKind kind, uint8_t flags, uint64_t timestamp, size_t bodyLength) {
    writeUInt32BE(p, static_cast<uint32_t>(bodyLength + FrameCodec::minBodyLength));
    p[4] = static_cast<uint8_t>(kind);
    p[5] = flags;
    writeUInt32BE(p + 6, static_cast<uint32_t>(timestamp >> 32));
    writeUInt32BE(p + 10, static_cast<uint32_t>(timestamp));
}

std::vector<uint8_t> encodeWith(FrameKind kind, uint8_t flags, uint64_t timestamp, const uint8_t* body,
                                size_t bodyLength) {
    std::vector<uint8_t> out(FrameCodec::headerLength + bodyLength);
    writeHeader(out.data(), kind, flags, timestamp, bodyLength);
    // An empty body may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (bodyLength > 0) {
        std::memcpy(out.data() + FrameCodec::headerLength, body, bodyLength);
    }
    return out;
}

}  // namespace

// One comparison is enough because the kinds run from 0 to audioIn without a gap; a kind added
// behind audioIn has to move this bound.
std::optional<FrameKind> frameKindFromRaw(uint8_t raw) {
    if (raw > static_cast<uint8_t>(FrameKind::audioIn)) {
        return std::nullopt;
    }
    return static_cast<FrameKind>(raw);
}

// The text is built here once, so that what() can hand out a pointer without allocating and stay
// noexcept.
FrameError::FrameError(Kind kind, int64_t value) : kind_(kind), value_(value) {
    switch (kind) {
    case Kind::oversized:
        text_ = "oversized(" + std::to_string(value) + ")";
        break;
    case Kind::unknownKind:
        text_ = "unknownKind(" + std::to_string(value) + ")";
        break;
    case Kind::empty:
        text_ = "empty";
        break;
    }
}

// The value is the raw length field, which is the body length plus 10.
FrameError FrameError::oversized(int64_t lengthField) { return FrameError(Kind::oversized, lengthField); }
FrameError FrameError::unknownKind(uint8_t kindByte) { return FrameError(Kind::unknownKind, kindByte); }
FrameError FrameError::empty() { return FrameError(Kind::empty, 0); }

namespace FrameCodec {

std::vector<uint8_t> encode(const Frame& frame) {
    return encodeWith(frame.kind, frame.flags, frame.timestamp, frame.body.data(), frame.body.size());
}

std::vector<uint8_t> encodeControl(std::string_view json) {
    return encodeWith(FrameKind::control, 0, 0, reinterpret_cast<const uint8_t*>(json.data()), json.size());
}

// The header matches the first 14 bytes encode would produce, provided bodyLength is the exact
// size of the body sent after it.
std::array<uint8_t, headerLength> encodeHeader(FrameKind kind, uint8_t flags, uint64_t timestamp,
                                               size_t bodyLength) {
    std::array<uint8_t, headerLength> header{};
    writeHeader(header.data(), kind, flags, timestamp, bodyLength);
    return header;
}

}  // namespace FrameCodec

// Room for two of the largest bodies: a few file chunks in flight and a large frame at once.
FrameAccumulator::FrameAccumulator(int64_t maxBodyLength)
    : bodies_(FrameBodyPool::create(2 * static_cast<size_t>(std::max<int64_t>(maxBodyLength, 0)))),
      maxBodyLength_(maxBodyLength) {}

std::vector<Frame> FrameAccumulator::feed(std::span<const uint8_t> bytes) {
    // Every byte is copied once, into the body of its frame; only a tail shorter than a header is held
    // apart. Frames come out in stream order.
    std::vector<Frame> frames;
    const uint8_t* at = bytes.data();
    size_t left = bytes.size();

    // While a frame is pending, buffered_ is empty, so these bytes can only continue that body. If
    // they do not finish it, they are used up and nothing is left to cut.
    if (pending_ && !fillPending(at, left, frames)) return frames;

    // A header begun in an earlier call is completed from the new bytes first.
    if (!buffered_.empty() && left > 0) {
        // Takes no more than the header lacks: with 6 bytes held and 100 new ones, 8 are taken and
        // 92 remain for the body and later frames.
        const size_t take = std::min(left, FrameCodec::headerLength - buffered_.size());
        buffered_.insert(buffered_.end(), at, at + take);
        at += take;
        left -= take;
        // The length is judged as soon as its 4 bytes are in, so a bad one fails before the rest
        // of the header arrives and before a body buffer is reserved for it.
        if (buffered_.size() >= 4) {
            const uint32_t length = readUInt32BE(buffered_.data());
            if (length < FrameCodec::minBodyLength) fail(FrameError::empty(), at, left);
            if (static_cast<int64_t>(length) > maxBodyLength_) fail(FrameError::oversized(length), at, left);
        }
        if (buffered_.size() < FrameCodec::headerLength) return frames;
        std::array<uint8_t, FrameCodec::headerLength> header{};
        std::memcpy(header.data(), buffered_.data(), header.size());
        // The header now lives in a local copy. Emptying buffered_ keeps the rule that either it
        // or the pending frame holds data, not both.
        buffered_.clear();
        startPending(header.data(), at, 0);
        // The body, or as much of it as this call holds, goes straight into the frame's buffer.
        if (!fillPending(at, left, frames)) return frames;
    }

    cut(at, left, frames);
    return frames;
}

// Called with buffered_ empty whenever size is above zero, so data starts at a frame boundary.
void FrameAccumulator::cut(const uint8_t* data, size_t size, std::vector<Frame>& frames) {
    size_t offset = 0;
    while (true) {
        const size_t available = size - offset;
        if (available < 4) break;
        const uint32_t length = readUInt32BE(data + offset);
        if (length < FrameCodec::minBodyLength) fail(FrameError::empty(), data + offset, available);
        if (static_cast<int64_t>(length) > maxBodyLength_) fail(FrameError::oversized(length), data + offset, available);
        // With the length field at 10 the total is 14, a bare header. The total is never below
        // that, so the subtractions of headerLength below cannot wrap.
        const size_t total = size_t{length} + 4;
        if (available < total) {
            if (available >= FrameCodec::headerLength) {
                startPending(data + offset, data + offset + FrameCodec::headerLength,
                             available - FrameCodec::headerLength);
                return;
            }
            break;
        }
        const uint8_t* header = data + offset;
        // The kind is checked only once the frame is whole. An unknown kind in a frame still
        // arriving is reported later, by fillPending.
        if (!frameKindFromRaw(header[4])) fail(FrameError::unknownKind(header[4]), header, available);
        const uint8_t* body = header + FrameCodec::headerLength;
        std::vector<uint8_t> bytes = bodyBuffer(total - FrameCodec::headerLength);
        bytes.insert(bytes.end(), body, body + (total - FrameCodec::headerLength));
        frames.push_back(complete(header, std::move(bytes)));
        offset += total;
    }
    // At most 13 bytes are left here, since a longer tail has become the pending frame.
    if (offset < size) buffered_.assign(data + offset, data + size);
}

// Advances at and left past what it took, so the caller goes on with the next frame. An announced
// body of length 0 is complete at once, even with no bytes left.
bool FrameAccumulator::fillPending(const uint8_t*& at, size_t& left, std::vector<Frame>& frames) {
    const size_t take = std::min(left, pendingLength_ - pendingBody_.size());
    pendingBody_.insert(pendingBody_.end(), at, at + take);
    at += take;
    left -= take;
    if (pendingBody_.size() < pendingLength_) return false;
    // This check comes before pending_ is cleared, because fail rebuilds the received bytes from
    // the pending header and body only while the flag is set.
    if (!frameKindFromRaw(pendingHeader_[4])) fail(FrameError::unknownKind(pendingHeader_[4]), at, left);
    pending_ = false;
    frames.push_back(complete(pendingHeader_.data(), std::move(pendingBody_)));
    // A moved-from vector has no guaranteed content, so it is set to empty explicitly.
    pendingBody_ = {};
    return true;
}

void FrameAccumulator::startPending(const uint8_t* header, const uint8_t* body, size_t have) {
    pending_ = true;
    std::memcpy(pendingHeader_.data(), header, pendingHeader_.size());
    // The length was checked to be at least 10, so this cannot go below zero: a field of 1010
    // gives a body of 1000 bytes.
    pendingLength_ = size_t{readUInt32BE(header)} + 4 - FrameCodec::headerLength;
    pendingBody_ = bodyBuffer(pendingLength_);
    pendingBody_.insert(pendingBody_.end(), body, body + have);
}

std::vector<uint8_t> FrameAccumulator::bodyBuffer(size_t length) {
    return bodies_->take(length);  // the length is already checked against the maximum
}

void FrameAccumulator::recycle(std::vector<uint8_t>&& body) { bodies_->give(std::move(body)); }

std::shared_ptr<const std::vector<uint8_t>> FrameAccumulator::keep(std::vector<uint8_t>&& body) {
    return bodies_->share(std::move(body));
}

// The cast is unchecked; both callers test the kind byte first.
Frame FrameAccumulator::complete(const uint8_t* header, std::vector<uint8_t> body) {
    return Frame{static_cast<FrameKind>(header[4]), header[5], readUInt64BE(header + 6), std::move(body)};
}

void FrameAccumulator::fail(const FrameError& error, const uint8_t* rest, size_t restSize) {
    // Puts the pending frame back into stream order, header before body, ahead of the rest.
    // Otherwise buffered_ already holds the header bytes taken so far, or nothing.
    if (pending_) {
        std::vector<uint8_t> kept(pendingHeader_.begin(), pendingHeader_.end());
        kept.insert(kept.end(), pendingBody_.begin(), pendingBody_.end());
        pending_ = false;
        pendingBody_ = {};
        buffered_ = std::move(kept);
    }
    buffered_.insert(buffered_.end(), rest, rest + restSize);
    throw error;
}

}  // namespace kestrune
