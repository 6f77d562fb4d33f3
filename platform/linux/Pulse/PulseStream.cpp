/*
 * Takes one PulseAudio stream through its life, with the same steps for playback and recording.
 * create() makes the stream and ties its state changes to the connection's signal, one of the
 * connect calls starts it, and waitReady() sleeps until the server has accepted or refused it.
 * release() ends it and allows another create().
 */
#include "platform/linux/Pulse/PulseStream.h"

namespace kestrune {

std::optional<pa_sample_spec> PulseStream::sampleSpec(pa_sample_format_t format, int sampleRate, int channels) {
    pa_sample_spec spec{format, static_cast<uint32_t>(sampleRate), static_cast<uint8_t>(channels)};
    // The plain ints are tested as well as the converted spec: 257 channels would become 1 in the
    // 8-bit field and pass as valid.
    if (sampleRate <= 0 || channels <= 0 || channels > static_cast<int>(PA_CHANNELS_MAX) ||
        !pa_sample_spec_valid(&spec)) {
        return std::nullopt;
    }
    return spec;
}

bool PulseStream::create(const char* name, const pa_sample_spec& spec) {
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(connection_.context(), name, &spec, &map);
    if (!stream_) return false;
    // The userdata is the connection, not this object, because the waiters sleep on the
    // connection's mainloop.
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* userdata) { PulseConnection::signalCallback(userdata); }, &connection_);
    return true;
}

bool PulseStream::connectPlayback(const pa_buffer_attr& attr, pa_stream_flags_t flags) {
    return pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) >= 0;
}

bool PulseStream::connectRecord(const char* source, const pa_buffer_attr& attr, pa_stream_flags_t flags) {
    return pa_stream_connect_record(stream_, source, &attr, flags) >= 0;
}

std::optional<std::string> PulseStream::waitReady(double timeoutSeconds) {
    bool settled = connection_.waitUntil(
        [this] {
            auto state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        timeoutSeconds);
    // A failed stream ends the wait too, so the state decides here and `settled` only picks the
    // error text.
    if (pa_stream_get_state(stream_) == PA_STREAM_READY) return std::nullopt;
    return settled ? connection_.lastError() : std::string("timed out");
}

void PulseStream::release() {
    if (!stream_) return;
    // The callbacks go first, so that disconnecting does not call into owners that are closing.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

}  // namespace kestrune
