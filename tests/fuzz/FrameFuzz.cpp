// Feeds the input to a frame reader in chunks whose sizes come from the input itself, checks that every
// frame re-encodes to exactly the bytes it was cut from, and that a second reader fed the whole stream in
// one call agrees. The chunked reader is given bodies back to reuse.

#include "core/Protocol/Frame.h"

#include <cstdlib>
#include <cstring>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // First byte: chunk-size seed; second: a small maximum for half of the runs.
    const uint8_t seed = data[0];
    const int64_t maxLength = (data[1] & 1) ? FrameCodec::maxBodyLength : 10 + data[1];
    data += 2;
    size -= 2;

    FrameAccumulator chunked(maxLength);
    std::vector<Frame> chunkedFrames;
    std::optional<FrameError> chunkedError;
    size_t pos = 0;
    unsigned state = seed | 1u;
    while (pos < size && !chunkedError) {
        state = state * 1103515245u + 12345u;
        const size_t n = std::min(size - pos, size_t{1} + (state >> 16) % 64);
        try {
            auto frames = chunked.feed(std::span(data + pos, n));
            // Every other body goes back to the reader once copied out, as the channel gives its bodies back.
            for (auto& f : frames) {
                if (state & 0x100u) {
                    chunkedFrames.push_back(Frame{f.kind, f.flags, f.timestamp, f.body});
                    chunked.recycle(std::move(f.body));
                } else {
                    chunkedFrames.push_back(std::move(f));
                }
            }
        } catch (const FrameError& e) {
            chunkedError = e;
        }
        pos += n;
    }

    FrameAccumulator whole(maxLength);
    std::vector<Frame> wholeFrames;
    std::optional<FrameError> wholeError;
    try {
        wholeFrames = whole.feed(std::span(data, size));
    } catch (const FrameError& e) {
        wholeError = e;
    }

    // The same stream gives the same error either way; without an error, the same frames.
    if (chunkedError.has_value() != wholeError.has_value()) {
        std::abort();
    }
    if (chunkedError) {
        if (!(*chunkedError == *wholeError) || chunkedError->text().empty()) {
            std::abort();
        }
        return 0;
    }
    if (chunkedFrames != wholeFrames) {
        std::abort();
    }

    // Re-encoding reproduces the consumed prefix of the input byte for byte.
    size_t offset = 0;
    for (const auto& f : wholeFrames) {
        const auto bytes = FrameCodec::encode(f);
        if (bytes.size() > size - offset || std::memcmp(bytes.data(), data + offset, bytes.size()) != 0) {
            std::abort();
        }
        offset += bytes.size();
    }
    if (offset + whole.bufferedCount() != size) {
        std::abort();
    }
    return 0;
}
