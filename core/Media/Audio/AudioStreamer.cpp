/*
 * Samples move from the capture's audio thread into a locked ring, and a task on the encode queue
 * takes them out in whole encoder blocks and hands each packet to the callback. start() builds the
 * encoder, then the engine, then the capture, and publishes the engine only once the capture has
 * started. Stopping goes the other way: capture first, then the stop flag and backlog, and finally
 * the encoder on its own queue. A lifecycle mutex serialises start, stop and config, while the
 * engine has a separate lock for the ring so that audio delivery does not contend with them.
 */
#include "core/Media/Audio/AudioStreamer.h"

#include "core/Media/Audio/SampleRing.h"
#include "platform/Runtime/PlatformError.h"
#include "platform/Runtime/SerialQueue.h"
#include "platform/Runtime/SharedLogHook.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kestrune {

namespace {

SharedLogHook logHook;

void writeLog(std::string_view line) { logHook(line); }

PlatformError startError(int code, const std::string& text) {
    return PlatformError(AudioStreamer::errorDomain, code, text);
}

// Turns the stage at which capture failed into this domain's error code. Both device queries share
// code 8, and a stage outside the switch falls back to 4.
PlatformError captureError(const AudioCaptureError& e) {
    std::string detail = e.what();
    switch (e.stage()) {
        case AudioCaptureStage::Connect:
            return startError(4, "sound server connection failed: " + detail +
                                     " — check that PulseAudio or PipeWire is running for this session");
        case AudioCaptureStage::DefaultOutput:
            return startError(8, "default output device query failed: " + detail);
        case AudioCaptureStage::OutputMonitor:
            return startError(8, "output device monitor query failed: " + detail);
        case AudioCaptureStage::PrivateOutput:
            return startError(5, "private output create failed: " + detail);
        case AudioCaptureStage::StreamCreate:
            return startError(2, "record stream create failed: " + detail);
        case AudioCaptureStage::StreamStart:
            return startError(3, "record stream start failed: " + detail);
    }
    return startError(4, detail);
}

}  // namespace

// The state the capture thread and the encode queue share. Tasks hold it strongly; the queue that runs
// them belongs to the streamer, so they end with it.
struct AudioStreamer::Engine : std::enable_shared_from_this<Engine> {
    // Members initialise in declaration order, so encoder has to stay declared before
    // blockSamples, and blockSamples before block. 512 frames of 2 channels make a block of 1024
    // floats.
    Engine(std::unique_ptr<AudioEncoding> enc, std::size_t backlogCap, SerialQueue& q, PacketHandler handler,
           Clock clk)
        : clock(std::move(clk)),
          onPacket(std::move(handler)),
          queue(q),
          pending(backlogCap),
          encoder(std::move(enc)),
          blockSamples(static_cast<std::size_t>(encoder->framesPerPacket()) *
                       static_cast<std::size_t>(encoder->channels())),
          block(blockSamples) {}

    const Clock clock;
    // A copy taken at start(); assigning the streamer's onPacket later does not reach a running
    // engine.
    const PacketHandler onPacket;
    SerialQueue& queue;  // valid while the capture runs; the streamer stops the capture first

    std::mutex lock;  // guards pending and ioCalls
    SampleRing<float> pending;
    uint64_t ioCalls = 0;

    // True while a pass is posted but has not begun, which keeps the audio thread from queueing
    // one task per callback.
    std::atomic<bool> encodeScheduled{false};
    std::atomic<bool> stopped{false};

    // Used on the encode queue only.
    std::unique_ptr<AudioEncoding> encoder;
    const std::size_t blockSamples;
    std::vector<float> block;
    std::vector<uint8_t> packet;
    // Never reset, so an encoder that keeps failing logs once per engine.
    bool reportedFailure = false;

    // On the capture's audio thread: copy, count, hand on.
    void ingest(const float* samples, std::size_t count) {
        uint64_t calls;
        std::size_t backlog;
        {
            std::lock_guard guard(lock);
            calls = ++ioCalls;
            backlog = pending.size() + count;
            pending.push(samples, count);  // keeps the newest second
        }
        if (calls == 1 || calls % 500 == 0) {
            // The text is built and logged on the queue, keeping string allocation and the log
            // hook off the audio thread.
            queue.post([calls, backlog] {
                writeLog("audio ioproc #" + std::to_string(calls) + ": backlog=" + std::to_string(backlog) +
                         " frames");
            });
        }
        // Only the call that flips the flag from false posts a pass. The task holds a strong
        // reference, so the engine outlives a stop that happens while it waits.
        if (!encodeScheduled.exchange(true)) {
            queue.post([self = shared_from_this()] { self->encodePass(); });
        }
    }

    // On the encode queue: encodes every whole block waiting, one packet each.
    void encodePass() {
        // Cleared before draining, not after: samples that arrive just after the last size check
        // then post a new pass instead of waiting for a later callback.
        encodeScheduled = false;
        while (encoder && !stopped) {
            {
                std::lock_guard guard(lock);
                // A partial block stays for a later pass. With blocks of 1024, a backlog of 2500
                // samples gives two encodes and leaves 452. The lock covers only the copy, so
                // capture can push while the encoder works.
                if (pending.size() < blockSamples) return;
                pending.pop(block.data(), blockSamples);
            }
            try {
                encoder->encode(block.data(), packet);
            } catch (const std::exception& e) {
                if (!reportedFailure) writeLog(std::string("audio encode failed: ") + e.what());
                reportedFailure = true;
                // The failed block is already out of the ring, so it is lost and the loop goes on
                // with the next.
                continue;
            }
            // An empty packet means there is nothing to deliver for this block. The stop flag is
            // read again because a stop may have arrived during the encode. The clock counts
            // seconds, hence the factor of 1000.
            if (!packet.empty() && onPacket && !stopped) onPacket(std::span<const uint8_t>(packet), clock() * 1000.0);
        }
    }
};

AudioStreamer::AudioStreamer(SystemAudioCaptureFactory captureFactory, EncoderFactory encoderFactory, Clock clock)
    : captureFactory_(std::move(captureFactory)),
      encoderFactory_(std::move(encoderFactory)),
      clock_(clock ? std::move(clock) : Clock(monotonicSeconds)),
      encodeQueue_(std::make_unique<SerialQueue>("com.kestrune.audiostreamer.encode")) {}

AudioStreamer::~AudioStreamer() {
    stop();
    // May be dropped from inside a packet callback on the encode queue.
    SerialQueue::release(encodeQueue_);
}

void AudioStreamer::setLog(LogHook hook) { logHook.set(std::move(hook)); }

std::array<uint8_t, 4> AudioStreamer::ascELD48kStereo() { return {0xF8, 0xE6, 0x40, 0x00}; }

AudioStreamer::Config AudioStreamer::config() const {
    std::lock_guard guard(lifecycle_);
    return config_;
}

// The lifecycle lock is held throughout, so a stop() from another thread waits until the start has
// succeeded or failed. A streamer that is already running is stopped first, even if the new start
// then fails.
void AudioStreamer::start(const Config& config) {
    std::lock_guard guard(lifecycle_);
    stopLocked();
    config_ = config;

    std::unique_ptr<AudioEncoding> encoder;
    try {
        if (encoderFactory_) encoder = encoderFactory_(config.bitrateKbps);
    } catch (const std::exception& e) {
        throw startError(1, std::string("AAC-ELD encoder create failed: ") + e.what());
    }
    if (!encoder) throw startError(1, "AAC-ELD encoder create failed: no encoder");
    // A mismatch is refused before any capture is opened, since block sizes come from the encoder
    // while the capture follows the config.
    if (encoder->sampleRate() != config.sampleRate || encoder->channels() != config.channels ||
        encoder->framesPerPacket() <= 0) {
        throw startError(1, "AAC-ELD encoder create failed: " + std::to_string(config.sampleRate) + " Hz " +
                                std::to_string(config.channels) + " ch is not supported");
    }

    // The backlog holds at most one second of audio.
    std::size_t cap = static_cast<std::size_t>(config.sampleRate) * static_cast<std::size_t>(config.channels);
    // At 48000 Hz and 2 channels the cap is 96000 samples, counted across channels.
    auto engine = std::make_shared<Engine>(std::move(encoder), cap, *encodeQueue_, onPacket, clock_);

    capture_ = captureFactory_ ? captureFactory_() : nullptr;
    if (!capture_) throw startError(4, "system audio capture is not available");
    AudioCaptureOptions options{config.sampleRate, config.channels, config.muteLocal};
    try {
        // The handler owns a reference to the engine, so samples delivered before engine_ is
        // assigned below still have a valid target.
        capture_->start(options, [engine](const float* samples, std::size_t count) {
            engine->ingest(samples, count);
        });
    } catch (const AudioCaptureError& e) {
        capture_->stop();
        capture_.reset();
        throw captureError(e);
    }
    engine_ = std::move(engine);

    bool running = capture_->isRunning();
    writeLog("audio started: tap " + std::to_string(config.sampleRate) + "Hz " + std::to_string(config.channels) +
             "ch interleaved → AAC-ELD " + std::to_string(config.bitrateKbps) + "kbps (device running=" +
             (running ? "true" : "false") + ")");
}

void AudioStreamer::stop() {
    std::lock_guard guard(lifecycle_);
    stopLocked();
}

// The caller must hold lifecycle_. Calling it with nothing started, or twice, does nothing because
// both pointers are empty by then.
void AudioStreamer::stopLocked() {
    if (capture_) {
        capture_->stop();  // no sample handler runs after this
        capture_.reset();
    }
    if (engine_) {
        auto engine = std::move(engine_);
        // Set before the encoder is released, so a pass in progress ends after its current block
        // instead of draining the backlog.
        engine->stopped = true;
        {
            std::lock_guard guard(engine->lock);
            engine->pending.clear();
        }
        // The encoder goes on the queue that uses it, after any pass in progress; the stop waits for that,
        // so no packet is delivered once it returns (nothing on the encode queue waits for the caller).
        auto release = [engine] { engine->encoder.reset(); };
        // A stop from inside a packet callback is already on the queue, where sync would wait for
        // itself. Releasing directly works there because the encode call has returned and the loop
        // tests both the encoder and the flag before going on.
        if (encodeQueue_->isCurrent()) {
            release();
        } else {
            encodeQueue_->sync(release);
        }
    }
}

}  // namespace kestrune
