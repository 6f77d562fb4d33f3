#pragma once

#include "platform/Audio/PcmPlayback.h"
#include "platform/Runtime/LogHook.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>

namespace kestrune {

// Plays the phone's microphone on the default output: the bodies of audioIn frames, signed 16-bit
// little-endian mono samples. Playback runs on the player's own thread behind a bounded queue of
// about 200 ms (the oldest samples are dropped past it), so feed() and stop() never wait for audio.
//
// start, feed and stop are called from one queue (the server's).
class MicPlayer {
public:
    explicit MicPlayer(PcmPlaybackFactory playbackFactory, double maxQueuedSeconds = 0.2);
    ~MicPlayer();  // stop(); the playback thread is joined by the reaper once its write returns

    MicPlayer(const MicPlayer&) = delete;
    MicPlayer& operator=(const MicPlayer&) = delete;

    // Opens playback on the player's thread. Data fed from now on is queued; if the output cannot be
    // opened the failure is logged and the player stops taking data. A second start does nothing.
    void start(double sampleRate);
    // Queues one body; ignored unless running. A trailing odd byte is ignored.
    void feed(std::span<const uint8_t> pcm);
    // Stops playback and drops what is queued. Nothing happens when not running.
    void stop();

    bool running() const;
    // Samples dropped because the queue was full, since start.
    std::size_t droppedSamples() const;

    // The log sink of every player. Thread-safe.
    static void setLog(LogHook hook);

private:
    struct State;
    static void run(std::shared_ptr<State> state, int sampleRate);

    PcmPlaybackFactory playbackFactory_;
    double maxQueuedSeconds_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace kestrune
