/*
 * The caller's side decodes bytes into a bounded queue, and a playback thread sleeps until there
 * is data, then writes it to the output in small chunks. Both sides meet in a shared State whose
 * running flag is the single signal for ending: stop() clears it from outside, and the thread
 * clears it itself when opening or writing fails. Whoever clears it first does the reporting, so a
 * stop is not also logged as a failure. Threads are handed to the reaper instead of being joined
 * here.
 */
#include "core/Media/Audio/MicPlayer.h"

#include "core/Media/Audio/SampleRing.h"
#include "platform/Runtime/Reaper.h"
#include "platform/Runtime/SharedLogHook.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kestrune {

namespace {

SharedLogHook logHook;

void writeLog(std::string_view line) { logHook(line); }

// Samples handed to the output per write: 20 ms at 16 kHz.
constexpr std::size_t kWriteChunk = 320;

}  // namespace

// Shared by the caller's side and the playback thread, which outlives the player when it has to.
struct MicPlayer::State {
    State(std::unique_ptr<PcmPlayback> output, std::size_t capacity) : playback(std::move(output)), queue(capacity) {}

    const std::unique_ptr<PcmPlayback> playback;
    mutable std::mutex mutex;
    std::condition_variable wake;
    SampleRing<int16_t> queue;  // guarded by mutex
    bool running = true;        // guarded by mutex
    std::size_t dropped = 0;    // guarded by mutex
};

MicPlayer::MicPlayer(PcmPlaybackFactory playbackFactory, double maxQueuedSeconds)
    : playbackFactory_(std::move(playbackFactory)), maxQueuedSeconds_(maxQueuedSeconds) {}

MicPlayer::~MicPlayer() { stop(); }

void MicPlayer::setLog(LogHook hook) { logHook.set(std::move(hook)); }

// Also turns false when playback fails by itself, which lets a later start() try again.
bool MicPlayer::running() const {
    if (!state_) return false;
    std::lock_guard guard(state_->mutex);
    return state_->running;
}

// The state survives stop(), so the count stays readable until the next start replaces or clears
// it.
std::size_t MicPlayer::droppedSamples() const {
    if (!state_) return 0;
    std::lock_guard guard(state_->mutex);
    return state_->dropped;
}

void MicPlayer::start(double sampleRate) {
    if (running()) return;
    // Zero marks a rate that cannot be used. The range is tested before rounding, so NaN, infinity
    // and huge values never reach the integer conversion.
    int rate = std::isfinite(sampleRate) && sampleRate >= 1 && sampleRate <= 384000
                   ? static_cast<int>(std::lround(sampleRate))
                   : 0;
    auto playback = playbackFactory_ ? playbackFactory_() : nullptr;
    if (!playback || rate == 0) {
        writeLog(std::string("mic playback failed: ") + (playback ? "unsupported sample rate" : "no audio output"));
        state_.reset();
        return;
    }
    // At 16000 Hz and 0.2 seconds this is 3200 samples; the floor of 1 keeps the queue from having
    // no room.
    auto capacity = static_cast<std::size_t>(std::max(1.0, std::round(rate * maxQueuedSeconds_)));
    // Must come before the assignment below, because assigning to a std::thread that is still
    // joinable terminates the process.
    Reaper::handThread(std::move(thread_));  // a playback that failed before has ended its thread
    state_ = std::make_shared<State>(std::move(playback), capacity);
    thread_ = std::thread(run, state_, rate);
}

// The thread owns its reference to State and touches no member of the player, so the player may be
// destroyed while a write is still blocked.
void MicPlayer::run(std::shared_ptr<State> state, int sampleRate) {
    try {
        state->playback->open(sampleRate, 1);
    } catch (const std::exception& e) {
        {
            std::lock_guard guard(state->mutex);
            if (!state->running) return;  // stopped meanwhile: nothing to report
            state->running = false;
            state->queue.clear();
        }
        writeLog(std::string("mic playback failed: ") + e.what());
        return;
    }
    {
        std::lock_guard guard(state->mutex);
        if (state->running) writeLog("mic playback started @" + std::to_string(sampleRate) + "Hz");
    }

    int16_t chunk[kWriteChunk];
    for (;;) {
        std::size_t count;
        {
            std::unique_lock lock(state->mutex);
            // The condition is tested before sleeping, so data or a stop that came while the
            // output was opening is not missed.
            state->wake.wait(lock, [&] { return !state->running || !state->queue.empty(); });
            if (!state->running) break;
            // Taken under the lock but written after releasing it, so feed() does not wait for the
            // device.
            count = state->queue.pop(chunk, kWriteChunk);
        }
        try {
            state->playback->write(chunk, count);
        } catch (const std::exception& e) {
            bool report;
            {
                std::lock_guard guard(state->mutex);
                // False when stop() came first: a write that fails because it was interrupted is
                // then not reported.
                report = state->running;
                state->running = false;
                state->queue.clear();
            }
            if (report) writeLog(std::string("mic playback failed: ") + e.what());
            break;
        }
    }
    // Reached after both a stop and a write failure, but not when opening failed.
    state->playback->close();
}

void MicPlayer::feed(std::span<const uint8_t> pcm) {
    if (!state_ || pcm.size() < 2) return;
    std::lock_guard guard(state_->mutex);
    if (!state_->running) return;
    int16_t samples[kWriteChunk];
    std::size_t frames = pcm.size() / 2;
    for (std::size_t done = 0; done < frames;) {
        std::size_t n = std::min(kWriteChunk, frames - done);
        for (std::size_t i = 0; i < n; ++i) {
            const uint8_t* p = pcm.data() + 2 * (done + i);
            // The low byte comes first: 0x34 0x12 gives 4660, and 0xFF 0xFF gives 65535, which
            // becomes -1 as a signed sample.
            samples[i] = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        }
        state_->dropped += state_->queue.push(samples, n);
        done += n;
    }
    state_->wake.notify_one();
}

// The flag is cleared before the interrupt, so the thread sees a stop when its wait or write
// returns. After a playback failure only the ended thread is left to hand over, with no second log
// line.
void MicPlayer::stop() {
    if (!state_) return;
    bool wasRunning;
    {
        std::lock_guard guard(state_->mutex);
        wasRunning = state_->running;
        state_->running = false;
        state_->queue.clear();
    }
    if (wasRunning) {
        state_->wake.notify_one();
        state_->playback->interrupt();
    }
    // The thread may still be inside a write to the sound server: it is joined off the caller's thread.
    Reaper::handThread(std::move(thread_));
    if (wasRunning) writeLog("mic playback stopped");
}

}  // namespace kestrune
