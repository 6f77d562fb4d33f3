#pragma once

#include "core/Protocol/FrameBodyPool.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// What a frame's body holds. The raw value is the kind byte on the wire.
enum class FrameKind : uint8_t {
    control = 0,  // one JSON control message (flags 0, timestamp 0)
    video = 1,    // one HEVC access unit in Annex B form; flags bit 0 = keyframe, timestamp = capture ms
    audio = 2,    // one AAC-ELD packet of the system audio
    audioIn = 3,  // microphone audio from the phone
};

// The kind for a raw kind byte, or nothing for a byte above 3.
std::optional<FrameKind> frameKindFromRaw(uint8_t raw);

// One frame: a 14-byte header (length, kind, flags, timestamp; big-endian) and its body.
struct Frame {
    FrameKind kind = FrameKind::control;
    uint8_t flags = 0;
    uint64_t timestamp = 0;
    std::vector<uint8_t> body;

    bool operator==(const Frame&) const = default;
};

// Why the frame reader gave up on a stream. The reader never recovers from one.
class FrameError : public std::exception {
public:
    enum class Kind { oversized, unknownKind, empty };

    static FrameError oversized(int64_t lengthField);
    static FrameError unknownKind(uint8_t kindByte);
    static FrameError empty();

    Kind kind() const { return kind_; }
    // The length field for oversized, the kind byte for unknownKind, 0 for empty.
    int64_t value() const { return value_; }
    // "empty", "oversized(5000000)", "unknownKind(7)".
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const FrameError& other) const { return kind_ == other.kind_ && value_ == other.value_; }

private:
    FrameError(Kind kind, int64_t value);
    Kind kind_;
    int64_t value_;
    std::string text_;
};

namespace FrameCodec {

inline constexpr size_t headerLength = 14;
// The smallest legal value of the length field (a frame with an empty body).
inline constexpr uint32_t minBodyLength = 10;
// The largest value of the length field a reader accepts by default.
inline constexpr int64_t maxBodyLength = 0x400000;

// The frame's bytes: header then body. The caller keeps body length + 10 below 2^32; no maximum applies.
std::vector<uint8_t> encode(const Frame& frame);
// A control frame (flags 0, timestamp 0) whose body is the given JSON text.
std::vector<uint8_t> encodeControl(std::string_view json);
// Only the header of a frame whose body has the given length, so that a writer can send header and body
// as two buffers without copying the body.
std::array<uint8_t, headerLength> encodeHeader(FrameKind kind, uint8_t flags, uint64_t timestamp,
                                               size_t bodyLength);

}  // namespace FrameCodec

// Cuts a byte stream into frames. Not thread-safe: one owner feeds it.
class FrameAccumulator {
public:
    explicit FrameAccumulator(int64_t maxBodyLength);

    // Takes the next bytes of the stream and returns every frame now complete, in stream order (possibly
    // none). Throws FrameError; frames completed earlier in the failing call are dropped, and the
    // offending header stays buffered.
    std::vector<Frame> feed(std::span<const uint8_t> bytes);

    // Gives back the body of a frame handed out earlier and done with: its buffer serves a later frame, so
    // that a stream of large frames does not allocate one buffer per frame.
    void recycle(std::vector<uint8_t>&& body);
    // Takes the body of a frame handed out earlier for holders that outlive the frame, on any thread: its
    // buffer serves a later frame once the last of them lets go.
    std::shared_ptr<const std::vector<uint8_t>> keep(std::vector<uint8_t>&& body);

    // Bytes received and not yet cut into frames.
    size_t bufferedCount() const {
        return pending_ ? FrameCodec::headerLength + pendingBody_.size() : buffered_.size();
    }
    int64_t maxBodyLength() const { return maxBodyLength_; }

private:
    // Cuts the frames that lie whole in bytes; an incomplete tail becomes the pending frame or stays buffered.
    void cut(const uint8_t* data, size_t size, std::vector<Frame>& frames);
    // Starts assembling a frame whose header is known in its own body buffer, from the body bytes at hand.
    void startPending(const uint8_t* header, const uint8_t* body, size_t have);
    // Moves the pending frame's body on from the new bytes; true when the frame is whole and handed out.
    bool fillPending(const uint8_t*& at, size_t& left, std::vector<Frame>& frames);
    // The frame that starts with header and whose body lies whole at body.
    static Frame complete(const uint8_t* header, std::vector<uint8_t> body);
    // An empty buffer for a body of the given length: a recycled one when one is large enough.
    std::vector<uint8_t> bodyBuffer(size_t length);
    // Keeps what was received from the offending frame on (the pending frame, the buffered bytes, the rest
    // of this call) and throws.
    [[noreturn]] void fail(const FrameError& error, const uint8_t* rest, size_t restSize);

    // Fewer bytes than a header, or a stream that broke.
    std::vector<uint8_t> buffered_;
    // The frame under way once its header is in: its body grows in the buffer the frame is handed out in,
    // so that a large frame is copied once, straight from the caller's bytes.
    bool pending_ = false;
    std::array<uint8_t, FrameCodec::headerLength> pendingHeader_{};
    std::vector<uint8_t> pendingBody_;
    size_t pendingLength_ = 0;  // the body length the header announces
    std::shared_ptr<FrameBodyPool> bodies_;  // recycled body buffers, their contents meaningless
    int64_t maxBodyLength_;
};

}  // namespace kestrune
