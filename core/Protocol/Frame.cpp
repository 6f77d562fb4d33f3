#include "core/Protocol/Frame.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

namespace {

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
    if (bodyLength > 0) {
        std::memcpy(out.data() + FrameCodec::headerLength, body, bodyLength);
    }
    return out;
}

}  // namespace

std::optional<FrameKind> frameKindFromRaw(uint8_t raw) {
    if (raw > static_cast<uint8_t>(FrameKind::audioIn)) {
        return std::nullopt;
    }
    return static_cast<FrameKind>(raw);
}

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

std::array<uint8_t, headerLength> encodeHeader(FrameKind kind, uint8_t flags, uint64_t timestamp,
                                               size_t bodyLength) {
    std::array<uint8_t, headerLength> header{};
    writeHeader(header.data(), kind, flags, timestamp, bodyLength);
    return header;
}

}  // namespace FrameCodec

FrameAccumulator::FrameAccumulator(int64_t maxBodyLength) : maxBodyLength_(maxBodyLength) {}

std::vector<Frame> FrameAccumulator::feed(std::span<const uint8_t> bytes) {
    // When nothing is buffered the frames are cut straight from the caller's bytes and only an incomplete
    // tail is copied; otherwise the bytes are appended first. Either way consumed bytes are tracked by an
    // offset and removed once, at the end of the call.
    const bool direct = buffered_.empty();
    if (!direct) {
        buffered_.insert(buffered_.end(), bytes.begin(), bytes.end());
    }
    const uint8_t* data = direct ? bytes.data() : buffered_.data();
    const size_t size = direct ? bytes.size() : buffered_.size();

    std::vector<Frame> frames;
    size_t offset = 0;
    size_t needed = 0;  // total length of the incomplete frame at offset, once its length field is known

    auto keepRest = [&] {
        if (direct) {
            buffered_.assign(data + offset, data + size);
        } else if (offset > 0) {
            buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(offset));
        }
    };

    while (true) {
        const size_t available = size - offset;
        if (available < 4) {
            break;
        }
        const uint32_t length = readUInt32BE(data + offset);
        if (length < FrameCodec::minBodyLength) {
            keepRest();
            throw FrameError::empty();
        }
        if (static_cast<int64_t>(length) > maxBodyLength_) {
            keepRest();
            throw FrameError::oversized(length);
        }
        const size_t total = size_t{length} + 4;
        if (available < total) {
            needed = total;
            break;
        }
        const uint8_t* header = data + offset;
        const uint8_t kindByte = header[4];
        const auto kind = frameKindFromRaw(kindByte);
        if (!kind) {
            keepRest();
            throw FrameError::unknownKind(kindByte);
        }
        const uint8_t* body = header + FrameCodec::headerLength;
        frames.push_back(Frame{*kind, header[5], readUInt64BE(header + 6),
                               std::vector<uint8_t>(body, body + (total - FrameCodec::headerLength))});
        offset += total;
    }

    keepRest();
    if (needed > 0 && buffered_.capacity() < needed) {
        buffered_.reserve(needed);  // the length is already checked against the maximum
    }
    return frames;
}

}  // namespace kestrune
