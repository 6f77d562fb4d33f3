/*
 * Records what the desktop plays by reading the monitor of the default sink and passing the float
 * samples to a handler. When the local sound is to be muted, it first loads a null sink, makes it
 * the default and moves the playing streams onto it, then records that sink's monitor. Whatever it
 * changes on the server is noted in Impl as it happens, so teardown() can undo a start that failed
 * halfway as well as a full one. Set-up and restoring run on the caller's thread with the mainloop
 * locked; samples and stream events arrive on the mainloop thread.
 */
#include "platform/linux/Pulse/PulseSystemAudioCapture.h"

#include "platform/linux/Pulse/IdleSinkRestart.h"
#include "platform/linux/Pulse/PulseConnection.h"
#include "platform/linux/Pulse/PulseStream.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace kestrune {

namespace {

// Counts for each request to the server on its own, so a start made of many requests can take
// longer in total.
constexpr double kTimeoutSeconds = 5.0;

// Shared by all captures of the process, so that two private sinks with the same pid still get
// different names.
std::atomic<unsigned> privateSinkCounter{0};

// Private sinks are named kestrune_capture_<pid>_<n>.
constexpr std::string_view kPrivateSinkPrefix = "sink_name=kestrune_capture_";

// The modules of private sinks whose process is gone (it ended without stopping its capture).
void onModuleInfo(pa_context*, const pa_module_info* info, int eol, void* userdata) {
    if (eol != 0 || !info || !info->name || !info->argument) return;
    if (std::string_view(info->name) != "module-null-sink") return;
    std::string_view args(info->argument);
    auto at = args.find(kPrivateSinkPrefix);
    if (at == std::string_view::npos) return;
    long pid = 0;
    // Reading stops after nine digits, which keeps the value at 999999999 or below and within a
    // 32-bit integer. For a name ending in 1234_2 the underscore ends the loop with pid 1234.
    std::size_t digits = 0;
    for (char c : args.substr(at + kPrivateSinkPrefix.size())) {
        if (c < '0' || c > '9' || digits >= 9) break;
        pid = pid * 10 + (c - '0');
        ++digits;
    }
    // A sink with this process's own pid may belong to another capture that is still running, so
    // it is left alone.
    if (digits == 0 || pid <= 0 || pid == getpid()) return;
    // Signal 0 only tests whether the process exists. ESRCH alone proves that it is gone; EPERM,
    // for one, means a live process of another user.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return;
    // Only the index is noted, because a callback on the mainloop thread cannot wait for the
    // unloading.
    static_cast<std::vector<uint32_t>*>(userdata)->push_back(info->index);
}

// `received` tells a reply that names no default sink from no reply at all.
struct ServerInfo {
    bool received = false;
    std::string defaultSink;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* out = static_cast<ServerInfo*>(userdata);
    if (!info) return;
    out->received = true;
    if (info->default_sink_name) out->defaultSink = info->default_sink_name;
}

struct SinkInfo {
    bool found = false;
    uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string monitor;
};

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* out = static_cast<SinkInfo*>(userdata);
    if (eol != 0 || !info) return;
    out->found = true;
    out->index = info->index;
    if (info->name) out->name = info->name;
    if (info->monitor_source_name) out->monitor = info->monitor_source_name;
}

// Without `found`, a query that failed would look like a sink that is not idle.
struct SinkPaceInfo {
    bool found = false;
    SinkPace pace;
};

void onSinkPace(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* out = static_cast<SinkPaceInfo*>(userdata);
    if (eol != 0 || !info) return;
    out->found = true;
    out->pace.idle = info->state == PA_SINK_IDLE;
    out->pace.aheadUsec = info->latency;
    out->pace.configuredUsec = info->configured_latency;
}

// PulseAudio reports a failed load as PA_INVALID_INDEX. The caller starts from the same value, so
// one test covers a refusal and a timeout.
void onIndex(pa_context*, uint32_t index, void* userdata) { *static_cast<uint32_t*>(userdata) = index; }

// Callers start from 0, so an operation that never answers reads as a failure.
void onSuccess(pa_context*, int success, void* userdata) { *static_cast<int*>(userdata) = success; }

// Builds a map from each sink input to the sink it plays on now.
void onSinkInputList(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    if (eol != 0 || !info) return;
    (*static_cast<std::map<uint32_t, uint32_t>*>(userdata))[info->index] = info->sink;
}

std::string sinkFailure(const std::string& sink, const std::string& error) {
    return "sink \"" + sink + "\": " + error;
}

}  // namespace

struct PulseSystemAudioCapture::Impl {
    explicit Impl(LogHook hook) : log(std::move(hook)) {}

    LogHook log;
    PulseConnection pulse{"Kestrune system audio"};
    PulseStream stream{pulse};
    SampleHandler onSamples;

    // The private sink of muteLocal, and what it changed.
    uint32_t module = PA_INVALID_INDEX;
    std::string privateSink;
    // While this is PA_INVALID_INDEX there is no private sink to use: moveToPrivateSink() does
    // nothing and restoreRouting() moves no streams.
    uint32_t privateSinkIndex = PA_INVALID_INDEX;
    // Filled without muteLocal too, as the check for a sink that renders ahead needs the name.
    std::string originalDefault;
    uint32_t originalDefaultIndex = PA_INVALID_INDEX;
    bool defaultChanged = false;
    std::map<uint32_t, uint32_t> movedInputs;  // sink input -> the sink it played on

    [[noreturn]] static void fail(AudioCaptureStage stage, const std::string& detail) {
        throw AudioCaptureError(stage, detail);
    }

    static pa_sample_spec sampleSpec(const AudioCaptureOptions& options) {
        auto spec = PulseStream::sampleSpec(PA_SAMPLE_FLOAT32LE, options.sampleRate, options.channels);
        if (!spec) {
            fail(AudioCaptureStage::StreamCreate, "unsupported format " + std::to_string(options.sampleRate) +
                                                      " Hz " + std::to_string(options.channels) + " ch");
        }
        return *spec;
    }

    // Ends a running capture first. The inner try gives a connection failure its stage; the outer
    // one undoes whatever was set up before any failure and passes the exception on.
    void start(const AudioCaptureOptions& options, SampleHandler handler) {
        teardown();
        sampleSpec(options);  // refuse an unusable format before touching the server
        try {
            try {
                pulse.connect(kTimeoutSeconds);
            } catch (const std::runtime_error& e) {
                fail(AudioCaptureStage::Connect, e.what());
            }
            PulseConnection::Lock lock(pulse);
            startLocked(options, std::move(handler));
        } catch (...) {
            // Outside the lock: teardown stops the mainloop thread.
            teardown();
            throw;
        }
    }

    // The order matters. Abandoned sinks go first, so that the default read next is a real output.
    // Routing comes before the recording, because the stream needs the private sink's monitor as
    // its source.
    void startLocked(const AudioCaptureOptions& options, SampleHandler handler) {
        bool removed = removeAbandonedPrivateSinks();

        // After a default sink was removed, PipeWire's session manager names the new one a moment later.
        const double settleSeconds = removed ? 2.0 : 0.0;
        const double settleStart = pa_rtclock_now() / 1e6;
        ServerInfo server;
        SinkInfo sink;
        for (;;) {
            // Both results are cleared on each round, so an answer from the round before is not
            // taken for a new one.
            server = ServerInfo{};
            if (!pulse.await(pa_context_get_server_info(pulse.context(), onServerInfo, &server), kTimeoutSeconds) ||
                !server.received) {
                fail(AudioCaptureStage::DefaultOutput, pulse.lastError());
            }
            sink = SinkInfo{};
            if (!server.defaultSink.empty()) {
                pulse.await(pa_context_get_sink_info_by_name(pulse.context(), server.defaultSink.c_str(), onSinkInfo,
                                                             &sink),
                            kTimeoutSeconds);
            }
            // When nothing was removed settleSeconds is 0 and the first round is the last.
            // Otherwise the default is asked for again about every 50 ms until its sink is found
            // or two seconds have passed.
            if (sink.found || pa_rtclock_now() / 1e6 - settleStart >= settleSeconds) break;
            // The condition is never true, so this is a pause of 50 ms. Unlike a plain sleep it
            // gives up the lock, and the mainloop keeps working.
            pulse.waitUntil([] { return false; }, 0.05);
        }
        if (server.defaultSink.empty()) fail(AudioCaptureStage::DefaultOutput, "no default sink");
        originalDefault = server.defaultSink;
        if (!sink.found) fail(AudioCaptureStage::OutputMonitor, sinkFailure(originalDefault, pulse.lastError()));
        if (sink.monitor.empty()) fail(AudioCaptureStage::OutputMonitor, sinkFailure(originalDefault, "no monitor"));
        if (!sink.name.empty()) originalDefault = sink.name;  // PipeWire may report an alias
        originalDefaultIndex = sink.index;
        std::string source = sink.monitor;

        if (options.muteLocal) source = routeToPrivateSink(options);

        pa_sample_spec spec = sampleSpec(options);
        if (!stream.create("Kestrune system audio", spec)) fail(AudioCaptureStage::StreamCreate, pulse.lastError());
        // The handler and the read callback are in place before the stream connects, as data can
        // arrive from then on.
        onSamples = std::move(handler);
        pa_stream_set_read_callback(stream.get(), onReadable, this);

        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        // Asks for pieces of 10 ms: at 48000 Hz in stereo that is 480 frames of 8 bytes, or 3840
        // bytes.
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
        // PA_STREAM_DONT_MOVE keeps the recording on the chosen monitor when the desktop's routing
        // changes.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (!stream.connectRecord(source.c_str(), attr, flags)) fail(AudioCaptureStage::StreamStart, pulse.lastError());
        if (auto error = stream.waitReady(kTimeoutSeconds)) {
            fail(AudioCaptureStage::StreamStart, "source \"" + source + "\": " + *error);
        }
        // Comes after the stream is ready, because the sink's configured latency takes in the
        // recording only once it is connected.
        restartIfRenderingAhead(options.muteLocal ? privateSink : originalDefault);
    }

    // The recorded sink, idle and far ahead of its clock, would keep its monitor silent until the
    // block it has rendered is used up (seconds on an idle sink): suspending and resuming it makes it
    // render at the recording's pace from now on. Failing that, the recording starts late but runs.
    void restartIfRenderingAhead(const std::string& sinkName) {
        SinkPaceInfo sink;
        pulse.await(pa_context_get_sink_info_by_name(pulse.context(), sinkName.c_str(), onSinkPace, &sink),
                    kTimeoutSeconds);
        // An idle sink 2,000,000 µs ahead with 10,000 configured exceeds the limit of 60,000 and
        // is restarted; one that is 55,000 ahead is left as it is.
        if (!sink.found || !idleSinkNeedsRestart(sink.pace)) return;
        int suspended = 0;
        pulse.await(pa_context_suspend_sink_by_name(pulse.context(), sinkName.c_str(), 1, onSuccess, &suspended),
                    kTimeoutSeconds);
        if (!suspended) return;
        // A sink left suspended would silence the desktop: one more try before saying so.
        for (int attempt = 0; attempt < 2; ++attempt) {
            int resumed = 0;
            pulse.await(pa_context_suspend_sink_by_name(pulse.context(), sinkName.c_str(), 0, onSuccess, &resumed),
                        kTimeoutSeconds);
            if (resumed) return;
        }
        emitLog(log, "audio: could not resume the sink " + sinkName);
    }

    // A process that died while capturing left its private sink loaded, possibly as the default sink:
    // unloading it lets the server move its streams back to a real output.
    bool removeAbandonedPrivateSinks() {
        std::vector<uint32_t> abandoned;
        pulse.await(pa_context_get_module_info_list(pulse.context(), onModuleInfo, &abandoned), kTimeoutSeconds);
        for (uint32_t module : abandoned) {
            int ok = 0;
            pulse.await(pa_context_unload_module(pulse.context(), module, onSuccess, &ok), kTimeoutSeconds);
            if (ok) emitLog(log, "audio: removed a private sink left by an ended process");
        }
        // Tells whether there was something to remove, not whether each unload succeeded. The
        // caller uses it only to allow time for a new default sink.
        return !abandoned.empty();
    }

    // Loads the private null sink, moves every stream onto it and makes it the default. Returns the
    // name of its monitor. Runs with the lock held.
    std::string routeToPrivateSink(const AudioCaptureOptions& options) {
        // The first sink of process 1234 is kestrune_capture_1234_1. onModuleInfo() reads the pid
        // back from this form, so the two have to change together.
        privateSink = "kestrune_capture_" + std::to_string(getpid()) + "_" + std::to_string(++privateSinkCounter);
        std::string args = "sink_name=" + privateSink +
                           " sink_properties=device.description=Kestrune-capture rate=" +
                           std::to_string(options.sampleRate) + " channels=" + std::to_string(options.channels);
        uint32_t index = PA_INVALID_INDEX;
        pulse.await(pa_context_load_module(pulse.context(), "module-null-sink", args.c_str(), onIndex, &index),
                    kTimeoutSeconds);
        if (index == PA_INVALID_INDEX) fail(AudioCaptureStage::PrivateOutput, "load module-null-sink: " + pulse.lastError());
        // Noted at once, so that teardown() unloads the module even if a later step here fails.
        module = index;

        SinkInfo sink;
        pulse.await(pa_context_get_sink_info_by_name(pulse.context(), privateSink.c_str(), onSinkInfo, &sink),
                    kTimeoutSeconds);
        if (!sink.found || sink.monitor.empty()) {
            fail(AudioCaptureStage::PrivateOutput, sinkFailure(privateSink, "not found after loading"));
        }
        // Has to be set before the subscription and the moves below, which need it as their
        // target.
        privateSinkIndex = sink.index;

        // Streams that start while capturing follow the default sink; the subscription catches those
        // that a restore rule sends elsewhere.
        int ok = 0;
        pulse.await(pa_context_set_default_sink(pulse.context(), privateSink.c_str(), onSuccess, &ok), kTimeoutSeconds);
        if (!ok) fail(AudioCaptureStage::PrivateOutput, "set default sink: " + pulse.lastError());
        // Set only after the server agreed. A start that failed earlier leaves the default sink
        // untouched when it is undone.
        defaultChanged = true;

        // Subscribing before listing leaves no gap: a stream that starts in between shows up in
        // the events, the list or both. Meeting it twice does no harm, as moveToPrivateSink()
        // keeps the first sink it noted.
        pa_context_set_subscribe_callback(pulse.context(), onSubscription, this);
        pulse.await(pa_context_subscribe(pulse.context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr),
                    kTimeoutSeconds);

        std::map<uint32_t, uint32_t> inputs;
        pulse.await(pa_context_get_sink_input_info_list(pulse.context(), onSinkInputList, &inputs), kTimeoutSeconds);
        for (auto [input, from] : inputs) moveToPrivateSink(input, from);
        return sink.monitor;
    }

    // Runs with the lock held or on the mainloop thread; does not wait.
    void moveToPrivateSink(uint32_t input, uint32_t from) {
        // A stream already on the private sink has no earlier sink to remember, so it gets no
        // entry.
        if (from == privateSinkIndex || privateSinkIndex == PA_INVALID_INDEX) return;
        // emplace() does not overwrite, so a stream first seen on sink 3 keeps 3 as the place to
        // return to.
        movedInputs.emplace(input, from);
        // Dropping the reference does not cancel the move. Waiting for it is not possible here,
        // since on the mainloop thread the wait would block the very loop that has to finish it.
        if (auto* op = pa_context_move_sink_input_by_index(pulse.context(), input, privateSinkIndex, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
    }

    static void onSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
        auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            // The stream has ended, so there is nothing left to put back.
            self->movedInputs.erase(index);
        } else if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
            // The event carries only the stream's index. Its present sink has to be asked for, and
            // the answer comes in a later callback.
            auto onInfo = [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                if (eol != 0 || !info) return;
                static_cast<Impl*>(data)->moveToPrivateSink(info->index, info->sink);
            };
            if (auto* op = pa_context_get_sink_input_info(context, index, onInfo, self)) pa_operation_unref(op);
        }
    }

    // Runs on the mainloop thread with its lock held, so the handler must not wait for the
    // connection and holds up all other callbacks while it works. The count it gets covers all
    // channels: 3840 bytes are 960 floats.
    static void onReadable(pa_stream* s, size_t, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            // Zero bytes mean that the buffer is empty, and then there is no piece to drop.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            // A hole (no data) is skipped: nothing was played there.
            if (data && self->onSamples) self->onSamples(static_cast<const float*>(data), bytes / sizeof(float));
            // A hole has to be dropped as well, or the next peek would return it again.
            pa_stream_drop(s);
        }
    }

    // Puts every moved stream back, restores the default sink and unloads the private sink.
    void restoreRouting() {
        if (!pulse.connected()) return;
        // From here on new streams are no longer noticed, so they are not pulled onto the sink
        // that is being emptied.
        pa_context_set_subscribe_callback(pulse.context(), nullptr, nullptr);
        if (privateSinkIndex != PA_INVALID_INDEX) {
            // Asks for the streams afresh, because some may have ended or been moved elsewhere by
            // the user during the capture.
            std::map<uint32_t, uint32_t> current;
            pulse.await(pa_context_get_sink_input_info_list(pulse.context(), onSinkInputList, &current),
                        kTimeoutSeconds);
            for (auto [input, sink] : current) {
                if (sink != privateSinkIndex) continue;
                auto moved = movedInputs.find(input);
                // A stream noted as coming from sink 3 goes back to 3. One that started on the
                // private sink has no entry and goes to the original default.
                uint32_t target = moved != movedInputs.end() ? moved->second : originalDefaultIndex;
                int ok = 0;
                pulse.await(pa_context_move_sink_input_by_index(pulse.context(), input, target, onSuccess, &ok),
                            kTimeoutSeconds);
                // The earlier sink may have disappeared during the capture, for example with an
                // unplugged device; the original default is then the second choice.
                if (!ok && target != originalDefaultIndex) {
                    pulse.await(pa_context_move_sink_input_by_index(pulse.context(), input, originalDefaultIndex,
                                                                    onSuccess, &ok),
                                kTimeoutSeconds);
                }
            }
        }
        if (defaultChanged) {
            // Leave the default alone when the user picked another sink meanwhile.
            ServerInfo server;
            pulse.await(pa_context_get_server_info(pulse.context(), onServerInfo, &server), kTimeoutSeconds);
            if (server.received && server.defaultSink == privateSink) {
                int ok = 0;
                pulse.await(pa_context_set_default_sink(pulse.context(), originalDefault.c_str(), onSuccess, &ok),
                            kTimeoutSeconds);
                if (!ok) emitLog(log, "audio: could not restore the default sink " + originalDefault);
            }
        }
        // Comes last, when the streams have been moved off and the default restored. It depends on
        // the module and not on the sink's index, as a sink that was loaded but not found must be
        // unloaded too.
        if (module != PA_INVALID_INDEX) {
            int ok = 0;
            pulse.await(pa_context_unload_module(pulse.context(), module, onSuccess, &ok), kTimeoutSeconds);
            if (!ok) emitLog(log, "audio: could not unload the private sink " + privateSink);
        }
    }

    // Works after any stage of a start and when nothing runs, since each part is undone only if it
    // was noted. The recording goes first because it reads the monitor of the sink that is
    // unloaded next.
    void teardown() {
        if (pulse.connected()) {
            PulseConnection::Lock lock(pulse);
            stream.release();
            restoreRouting();
        }
        pulse.disconnect();
        // The handler is dropped only once the mainloop thread has stopped, so no onReadable() can
        // still be calling it.
        onSamples = nullptr;
        module = PA_INVALID_INDEX;
        privateSink.clear();
        privateSinkIndex = PA_INVALID_INDEX;
        originalDefault.clear();
        originalDefaultIndex = PA_INVALID_INDEX;
        defaultChanged = false;
        movedInputs.clear();
    }
};

PulseSystemAudioCapture::PulseSystemAudioCapture(LogHook log) : impl_(std::make_unique<Impl>(std::move(log))) {}

PulseSystemAudioCapture::~PulseSystemAudioCapture() { stop(); }

void PulseSystemAudioCapture::start(const AudioCaptureOptions& options, SampleHandler onSamples) {
    impl_->start(options, std::move(onSamples));
}

void PulseSystemAudioCapture::stop() { impl_->teardown(); }

bool PulseSystemAudioCapture::isRunning() const {
    if (!impl_->pulse.connected()) return false;
    PulseConnection::Lock lock(impl_->pulse);
    pa_stream* stream = impl_->stream.get();
    // pa_stream_is_corked() gives 1 for a paused stream and a negative value on error, so only 0
    // counts as running.
    return stream && pa_stream_get_state(stream) == PA_STREAM_READY && pa_stream_is_corked(stream) == 0;
}

SystemAudioCaptureFactory PulseSystemAudioCapture::factory(LogHook log) {
    // The hook is copied into the factory and again into each capture, so the captures do not
    // depend on the factory's lifetime.
    return [log] { return std::make_unique<PulseSystemAudioCapture>(log); };
}

}  // namespace kestrune
