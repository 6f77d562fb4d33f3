/*
 * Plays 16-bit samples by blocking the writer until the server has room for them. open() connects,
 * creates the stream and waits until it is ready; write() then copies whole frames into the
 * server's buffer and sleeps when that is full. The stream's write callback and interrupt() both
 * wake it through the connection's signal. The lifecycle mutex covers opening and closing, while
 * the mainloop lock covers each use of the stream.
 */
#include "platform/linux/Pulse/PulsePcmPlayback.h"

#include "platform/linux/Pulse/PulseConnection.h"
#include "platform/linux/Pulse/PulseStream.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace kestrune {

namespace {

constexpr double kTimeoutSeconds = 5.0;
constexpr double kWaitSliceSeconds = 1.0;
constexpr pa_usec_t kTargetLatency = 80 * PA_USEC_PER_MSEC;
// Playback (re)starts once this much is buffered: a cushion against the arrival jitter of the bodies.
constexpr pa_usec_t kPrebuffer = 40 * PA_USEC_PER_MSEC;

}  // namespace

// The stream holds a reference to the connection, so `pulse` is declared before it and destroyed
// after it.
struct PulsePcmPlayback::Impl {
    explicit Impl(std::string name) : streamName(std::move(name)) {}

    std::string streamName;
    PulseConnection pulse{"Kestrune playback"};
    PulseStream stream{pulse};
    std::atomic<bool> interrupted{false};
    // Guards the connection's existence against interrupt() from another thread.
    std::mutex lifecycle;

    // Needs a connected `pulse` with its lock held. A step that fails throws and leaves the
    // cleanup to open(), which does it after the lock is released.
    void openLocked(int sampleRate, int channels) {
        auto spec = PulseStream::sampleSpec(PA_SAMPLE_S16LE, sampleRate, channels);
        if (!spec) {
            throw PcmPlaybackError("unsupported format " + std::to_string(sampleRate) + " Hz " +
                                   std::to_string(channels) + " ch");
        }
        if (!stream.create(streamName.c_str(), *spec)) throw PcmPlaybackError("create stream: " + pulse.lastError());
        // The server's request for more data wakes a write() that waits for room.
        pa_stream_set_write_callback(
            stream.get(), [](pa_stream*, size_t, void* userdata) { PulseConnection::signalCallback(userdata); },
            &pulse);

        // A value of -1 leaves the field to the server. At 48000 Hz in stereo a frame takes 4
        // bytes, so 80 ms make a tlength of 15360 bytes and 40 ms a prebuf of 7680.
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatency, &*spec));
        attr.prebuf = static_cast<uint32_t>(pa_usec_to_bytes(kPrebuffer, &*spec));
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        if (!stream.connectPlayback(attr, flags)) throw PcmPlaybackError("connect stream: " + pulse.lastError());
        if (auto error = stream.waitReady(kTimeoutSeconds)) throw PcmPlaybackError("start stream: " + *error);
    }

    // The stream is released while its connection still exists, and the Lock ends before
    // disconnect() stops the thread. Without a connection this does nothing.
    void close() {
        std::lock_guard guard(lifecycle);
        if (pulse.connected()) {
            PulseConnection::Lock lock(pulse);
            stream.release();
        }
        pulse.disconnect();
    }
};

PulsePcmPlayback::PulsePcmPlayback(std::string streamName) : impl_(std::make_unique<Impl>(std::move(streamName))) {}

PulsePcmPlayback::~PulsePcmPlayback() { impl_->close(); }

void PulsePcmPlayback::open(int sampleRate, int channels) {
    // Ends an earlier session. It comes before the guard below because close() takes the same
    // mutex, which is not recursive.
    close();
    try {
        std::lock_guard guard(impl_->lifecycle);
        try {
            impl_->pulse.connect(kTimeoutSeconds);
        } catch (const std::runtime_error& e) {
            throw PcmPlaybackError(std::string("sound server connection failed: ") + e.what());
        }
        PulseConnection::Lock lock(impl_->pulse);
        impl_->openLocked(sampleRate, channels);
    } catch (...) {
        // The guard and the Lock are already gone when this handler runs, so close() can take the
        // mutex and join the thread.
        close();
        throw;
    }
}

void PulsePcmPlayback::write(const int16_t* samples, std::size_t count) {
    Impl& d = *impl_;
    if (!d.pulse.connected() || count == 0) return;
    PulseConnection::Lock lock(d.pulse);
    if (!d.stream) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
    // `count` covers the samples of all channels: 960 of them are 1920 bytes, or 480 stereo
    // frames.
    std::size_t remaining = count * sizeof(int16_t);
    std::size_t frameBytes = pa_frame_size(pa_stream_get_sample_spec(d.stream.get()));
    while (remaining > 0 && !d.interrupted) {
        // Tested on each round, since the stream can fail while the wait below has given up the
        // lock.
        if (pa_stream_get_state(d.stream.get()) != PA_STREAM_READY) {
            throw PcmPlaybackError("stream failed: " + d.pulse.lastError());
        }
        std::size_t room = pa_stream_writable_size(d.stream.get());
        if (room == static_cast<std::size_t>(-1)) throw PcmPlaybackError("stream failed: " + d.pulse.lastError());
        if (room < frameBytes) {
            // Wait for the sink to take data, in slices so that a failed context is noticed; the
            // caller's queue bounds how much waits meanwhile.
            d.pulse.waitUntil(
                [&] {
                    return d.interrupted || pa_stream_get_state(d.stream.get()) != PA_STREAM_READY ||
                           pa_stream_writable_size(d.stream.get()) >= frameBytes;
                },
                kWaitSliceSeconds);
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(d.pulse.context()))) {
                throw PcmPlaybackError("connection lost: " + d.pulse.lastError());
            }
            continue;
        }
        // Only whole frames are written: with 1000 bytes left and room for 402, a stereo chunk is
        // cut to 400.
        std::size_t chunk = std::min(remaining, room);
        chunk -= chunk % frameBytes;
        // Without a free callback PulseAudio copies the data, so the caller may reuse its buffer
        // once write() returns.
        if (pa_stream_write(d.stream.get(), bytes, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            throw PcmPlaybackError("write: " + d.pulse.lastError());
        }
        bytes += chunk;
        remaining -= chunk;
    }
}

void PulsePcmPlayback::interrupt() {
    // The flag is set before the signal; otherwise a woken write() would find nothing changed and
    // sleep again.
    impl_->interrupted = true;
    // Never waits for an open or close in progress (a connect can take seconds): those do not block on
    // the output, and the next write sees the flag.
    std::unique_lock guard(impl_->lifecycle, std::try_to_lock);
    // Holding the mutex keeps close() from freeing the mainloop between this test and the signal.
    if (guard.owns_lock() && impl_->pulse.connected()) {
        PulseConnection::Lock lock(impl_->pulse);
        impl_->pulse.signal();
    }
}

void PulsePcmPlayback::close() { impl_->close(); }

PcmPlaybackFactory PulsePcmPlayback::factory() {
    return [] { return std::make_unique<PulsePcmPlayback>(); };
}

}  // namespace kestrune
