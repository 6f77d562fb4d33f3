#include "platform/linux/Pulse/PulsePcmPlayback.h"

#include "platform/linux/Pulse/PulseConnection.h"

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

struct PulsePcmPlayback::Impl {
    explicit Impl(std::string name) : streamName(std::move(name)) {}

    std::string streamName;
    PulseConnection pulse{"Kestrune playback"};
    pa_stream* stream = nullptr;
    std::atomic<bool> interrupted{false};
    // Guards the connection's existence against interrupt() from another thread.
    std::mutex lifecycle;

    void openLocked(int sampleRate, int channels) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(sampleRate), static_cast<uint8_t>(channels)};
        if (sampleRate <= 0 || channels <= 0 || channels > static_cast<int>(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&spec)) {
            throw PcmPlaybackError("unsupported format " + std::to_string(sampleRate) + " Hz " +
                                   std::to_string(channels) + " ch");
        }
        pa_channel_map map;
        pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream = pa_stream_new(pulse.context(), streamName.c_str(), &spec, &map);
        if (!stream) throw PcmPlaybackError("create stream: " + pulse.lastError());
        auto wake = [](pa_stream*, void* userdata) { PulseConnection::signalCallback(userdata); };
        pa_stream_set_state_callback(stream, wake, &pulse);
        pa_stream_set_write_callback(
            stream, [](pa_stream*, size_t, void* userdata) { PulseConnection::signalCallback(userdata); }, &pulse);

        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatency, &spec));
        attr.prebuf = static_cast<uint32_t>(pa_usec_to_bytes(kPrebuffer, &spec));
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            throw PcmPlaybackError("connect stream: " + pulse.lastError());
        }
        bool settled = pulse.waitUntil(
            [this] {
                auto state = pa_stream_get_state(stream);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            kTimeoutSeconds);
        if (pa_stream_get_state(stream) != PA_STREAM_READY) {
            throw PcmPlaybackError("start stream: " + (settled ? pulse.lastError() : std::string("timed out")));
        }
    }

    void releaseStreamLocked() {
        if (!stream) return;
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    void close() {
        std::lock_guard guard(lifecycle);
        if (pulse.connected()) {
            PulseConnection::Lock lock(pulse);
            releaseStreamLocked();
        }
        pulse.disconnect();
    }
};

PulsePcmPlayback::PulsePcmPlayback(std::string streamName) : impl_(std::make_unique<Impl>(std::move(streamName))) {}

PulsePcmPlayback::~PulsePcmPlayback() { impl_->close(); }

void PulsePcmPlayback::open(int sampleRate, int channels) {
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
    std::size_t remaining = count * sizeof(int16_t);
    std::size_t frameBytes = pa_frame_size(pa_stream_get_sample_spec(d.stream));
    while (remaining > 0 && !d.interrupted) {
        if (pa_stream_get_state(d.stream) != PA_STREAM_READY) {
            throw PcmPlaybackError("stream failed: " + d.pulse.lastError());
        }
        std::size_t room = pa_stream_writable_size(d.stream);
        if (room == static_cast<std::size_t>(-1)) throw PcmPlaybackError("stream failed: " + d.pulse.lastError());
        if (room < frameBytes) {
            // Wait for the sink to take data, in slices so that a failed context is noticed; the
            // caller's queue bounds how much waits meanwhile.
            d.pulse.waitUntil(
                [&] {
                    return d.interrupted || pa_stream_get_state(d.stream) != PA_STREAM_READY ||
                           pa_stream_writable_size(d.stream) >= frameBytes;
                },
                kWaitSliceSeconds);
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(d.pulse.context()))) {
                throw PcmPlaybackError("connection lost: " + d.pulse.lastError());
            }
            continue;
        }
        std::size_t chunk = std::min(remaining, room);
        chunk -= chunk % frameBytes;
        if (pa_stream_write(d.stream, bytes, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            throw PcmPlaybackError("write: " + d.pulse.lastError());
        }
        bytes += chunk;
        remaining -= chunk;
    }
}

void PulsePcmPlayback::interrupt() {
    impl_->interrupted = true;
    // Never waits for an open or close in progress (a connect can take seconds): those do not block on
    // the output, and the next write sees the flag.
    std::unique_lock guard(impl_->lifecycle, std::try_to_lock);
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
