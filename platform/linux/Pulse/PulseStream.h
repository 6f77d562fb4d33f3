#pragma once

#include "platform/linux/Pulse/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <optional>
#include <string>

namespace kestrune {

// One playback or record stream on a PulseConnection: created with the default channel map of its
// sample spec, connected, waited for until ready, and released. Its state changes wake the
// connection's waiters. Every call runs with the connection's lock held; release() before it goes.
class PulseStream {
public:
    explicit PulseStream(PulseConnection& connection) : connection_(connection) {}
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // The spec of samples in `format` at the rate and channel count; none when no server takes it.
    static std::optional<pa_sample_spec> sampleSpec(pa_sample_format_t format, int sampleRate, int channels);

    // False when the server refuses the stream (its error is the connection's lastError()).
    bool create(const char* name, const pa_sample_spec& spec);
    // Starts playing on the default sink, or recording from source. False when refused at once.
    bool connectPlayback(const pa_buffer_attr& attr, pa_stream_flags_t flags);
    bool connectRecord(const char* source, const pa_buffer_attr& attr, pa_stream_flags_t flags);
    // Waits for the stream to be ready: nothing once it is, or why not ("timed out", the server's error).
    std::optional<std::string> waitReady(double timeoutSeconds);
    // Clears its callbacks, disconnects and drops the stream. Safe when there is none.
    void release();

    pa_stream* get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }

private:
    PulseConnection& connection_;
    pa_stream* stream_ = nullptr;
};

}  // namespace kestrune
