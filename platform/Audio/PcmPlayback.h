#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace kestrune {

class PcmPlaybackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Plays signed 16-bit interleaved PCM on the default output. open, write and close belong to one
// thread; interrupt may be called from any thread.
class PcmPlayback {
public:
    virtual ~PcmPlayback() = default;

    // Connects and starts the stream. Blocks; throws PcmPlaybackError.
    virtual void open(int sampleRate, int channels) = 0;
    // Queues count samples (frames x channels) for playback, blocking while the output buffer is full.
    // Returns early once interrupted. Throws PcmPlaybackError when the stream has failed.
    virtual void write(const int16_t* samples, std::size_t count) = 0;
    // Makes a blocked write return at once, and every later write return without playing: an
    // interrupted playback is done. Never blocks.
    virtual void interrupt() = 0;
    // Stops playback and releases the stream. Safe more than once.
    virtual void close() = 0;
};

using PcmPlaybackFactory = std::function<std::unique_ptr<PcmPlayback>()>;

}  // namespace kestrune
