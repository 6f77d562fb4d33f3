/*
 * Runs one TLS connection as a channel for control messages and media. Connection states come in
 * through a weakly bound handler; ready leads to the negotiation check, and a passed check starts
 * the receive loop, in which a handled read asks for the next. Received bytes become frames, which
 * go to onMedia or are decoded for onControl. Outgoing data ends in the connection's send; video
 * passes the gate first, and its write completion gives the slot back. The receive holds are plain
 * fields touched on the queue.
 */
#include "core/Channel/SecureChannel.h"

#include "core/Channel/KRTLS.h"
#include "core/Protocol/MessageCodec.h"
#include "platform/Runtime/SharedLogHook.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace kestrune {

namespace {

SharedLogHook traceHook;

void trace(std::string_view line) { traceHook(line); }

bool tracing() { return traceHook.isSet(); }

}  // namespace

void SecureChannel::setTrace(LogHook hook) { traceHook.set(std::move(hook)); }

std::shared_ptr<SecureChannel> SecureChannel::create(std::shared_ptr<TlsConnection> connection, SerialQueue& queue) {
    // The constructor is private, out of reach of std::make_shared. The handler is installed from
    // here because a weak pointer exists only once a shared_ptr owns the channel. The channel owns
    // the connection, which holds the handler, so a strong capture would keep both alive.
    std::shared_ptr<SecureChannel> channel(new SecureChannel(std::move(connection), queue));
    std::weak_ptr<SecureChannel> weak = channel;
    channel->connection_->setStateHandler([weak](const ConnectionState& state) {
        if (auto self = weak.lock()) self->handleState(state);
    });
    return channel;
}

// The gate allows 3 video frames in flight and one recovery keyframe request per second; the
// statistics cover 2000 ms.
SecureChannel::SecureChannel(std::shared_ptr<TlsConnection> connection, SerialQueue& queue)
    : connection_(std::move(connection)),
      accumulator_(FrameCodec::maxBodyLength),
      videoGate_(3, 1.0, monotonicSeconds),
      videoStats_(2000),
      queue_(queue) {}

void SecureChannel::start() { connection_->start(); }

void SecureChannel::stop() { connection_->cancel(); }

void SecureChannel::report(const ChannelState& state) {
    // After closed nothing more is reported, and failed is reported once.
    if (closedReported_) return;
    // Both flags are set before onState runs, so a callback that leads back here cannot report the
    // same end twice.
    if (state.kind == ChannelState::Kind::closed) closedReported_ = true;
    if (state.kind == ChannelState::Kind::failed) {
        if (failedReported_) return;
        failedReported_ = true;
    }
    if (onState) onState(state);
}

void SecureChannel::handleState(const ConnectionState& state) {
    trace("state " + state.describe());
    switch (state.kind) {
        case ConnectionState::Kind::setup:
            break;
        case ConnectionState::Kind::waiting:
        case ConnectionState::Kind::preparing:
            report(ChannelState::connecting());
            break;
        case ConnectionState::Kind::ready:
            // The connection's ready is not yet the channel's: the owner hears of it once the
            // cipher and version are accepted.
            checkNegotiation();
            break;
        case ConnectionState::Kind::failed:
            trace("channel failed: " + state.error);
            report(ChannelState::failed(state.error));
            break;
        case ConnectionState::Kind::cancelled:
            report(ChannelState::closed());
            break;
    }
}

void SecureChannel::checkNegotiation() {
    auto metadata = connection_->tlsMetadata();
    if (!KRTLS::verifyNegotiated(metadata)) {
        trace("channel ready but negotiation rejected (cipher/version mismatch)");
        connection_->cancel();
        report(ChannelState::failed(std::string(negotiationFailure)));
        // Returning without receiveNext leaves the rejected peer's data unread.
        return;
    }
    trace("tls: negotiated " + KRTLS::describe(metadata->cipherSuite));
    trace("channel ready, receiving");
    // Reported before the first read is asked for, so the owner knows of ready before any message
    // or media frame arrives.
    report(ChannelState::ready());
    receiveNext();
}

// The next read is asked for after handleReceive is through with this one, or later by
// resumeReceiving, which keeps frames in the order they came.
void SecureChannel::receiveNext() {
    std::weak_ptr<SecureChannel> weak = weak_from_this();
    connection_->receive(1, maxReadLength,
                         [weak](std::span<const std::uint8_t> data, bool complete, std::optional<std::string> error) {
                             if (auto self = weak.lock()) self->handleReceive(data, complete, error);
                         });
}

void SecureChannel::handleReceive(std::span<const std::uint8_t> data, bool complete,
                                  const std::optional<std::string>& error) {
    // Data is handled before complete and error are looked at, so bytes that arrive together with
    // the end of the stream still count.
    if (!data.empty()) {
        if (tracing()) trace("channel rx " + std::to_string(data.size()) + "B");
        std::vector<Frame> frames;
        try {
            frames = accumulator_.feed(data);
        } catch (const FrameError& frameError) {
            // After a framing error the start of the next frame is unknown, so the connection
            // ends. An undecodable control body below costs just that one frame. closed is
            // reported when the cancelled state reaches handleState.
            send(msg::Error{"invalidMessage", frameError.text()});
            connection_->cancel();
            return;
        }
        for (Frame& frame : frames) {
            if (frame.kind != FrameKind::control) {
                if (onMedia) onMedia(std::move(frame));
                continue;
            }
            // Stays empty when decoding fails, which skips onControl while the loop goes on to the
            // next frame.
            std::optional<Message> message;
            try {
                // A file chunk keeps the body it is read from: its text goes on without a copy.
                message = MessageCodec::decode(frame.body, [this](std::vector<std::uint8_t>&& body) {
                    return accumulator_.keep(std::move(body));
                });
            } catch (const MessageError& messageError) {
                emitLog(log, "control decode failed (" + std::to_string(frame.body.size()) +
                                 "B): " + messageError.text());
            } catch (const std::exception& other) {
                // The decoder reports its errors as MessageError; anything else is treated the same way
                // rather than ending the server's queue.
                emitLog(log, "control decode failed (" + std::to_string(frame.body.size()) + "B): " + other.what());
            }
            // The body's buffer serves a later frame (a kept one, once its holders let go).
            accumulator_.recycle(std::move(frame.body));
            if (message && onControl) onControl(std::move(*message));
        }
    }
    if (!complete && !error) {
        // onControl or onMedia may have called pauseReceiving during the loop above. The rest of
        // this read's frames were still delivered; the hold stops the next read, and the flag
        // tells resumeReceiving to make up for it.
        if (receiveHolds_ > 0) {
            receiveDeferred_ = true;
            return;
        }
        receiveNext();
        return;
    }
    trace(std::string("channel EOF (complete=") + (complete ? "true" : "false") +
          " err=" + (error ? *error : std::string("nil")) + ")");
    // An error ends in closed too, its text going to the trace alone. The cancelled state that
    // follows is swallowed by closedReported_.
    connection_->cancel();
    report(ChannelState::closed());
}

void SecureChannel::sendRaw(OutgoingMessage bytes, Completion completion, WriteClass writeClass) {
    connection_->send(std::move(bytes), writeClass, std::move(completion));
}

void SecureChannel::sendRaw(std::vector<std::uint8_t> bytes, Completion completion, WriteClass writeClass) {
    sendRaw(OutgoingMessage::owning(std::move(bytes)), std::move(completion), writeClass);
}

void SecureChannel::send(const Message& message) {
    std::string json;
    try {
        json = MessageCodec::encode(message);
    } catch (const MessageError&) {
        return;
    }
    auto header = FrameCodec::encodeHeader(FrameKind::control, 0, 0, json.size());
    // The string moves to the heap before the span is taken, because moving a short string
    // relocates its characters. The message shares ownership, so the bytes outlive this call.
    auto owner = std::make_shared<const std::string>(std::move(json));
    std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(owner->data()), owner->size());
    sendRaw(OutgoingMessage::headAndBody(header, owner, body));
}

void SecureChannel::sendMedia(Frame frame, Completion completion) {
    // These values are copied out because frame is moved into owner before the send and the
    // completion use them.
    const FrameKind kind = frame.kind;
    const std::uint64_t timestamp = frame.timestamp;
    const bool keyframe = (frame.flags & 0x01) != 0;
    const auto header = FrameCodec::encodeHeader(kind, frame.flags, timestamp, frame.body.size());
    // Header plus body. The same figure goes to admit and completed, so the gate's byte count
    // returns to where it was.
    const std::int64_t framedLength = static_cast<std::int64_t>(frame.body.size() + FrameCodec::headerLength);

    if (kind == FrameKind::video) {
        // Recorded ahead of the gate, so refused frames count as encoded but not as sent: 10
        // frames with 2 refused give 10 encoded and 8 sent samples.
        videoStats_.recordEncoded(timestamp);
        if (!videoGate_.admit(keyframe, framedLength, timestamp)) {
            // Runs inside this call, on the caller's thread.
            if (completion) completion();
            return;
        }
    }
    auto owner = std::make_shared<const Frame>(std::move(frame));
    std::span<const std::uint8_t> body(owner->body.data(), owner->body.size());
    OutgoingMessage message = OutgoingMessage::headAndBody(header, owner, body);

    if (kind != FrameKind::video) {
        connection_->send(std::move(message), WriteClass::media, std::move(completion));
        return;
    }
    std::weak_ptr<SecureChannel> weak = weak_from_this();
    connection_->send(std::move(message), WriteClass::media,
                      [weak, framedLength, timestamp, completion = std::move(completion)] {
                          if (auto self = weak.lock()) {
                              // Returns the slot taken by admit. Without it, 3 written frames
                              // would leave the gate refusing every delta frame.
                              self->videoGate_.completed(framedLength);
                              self->videoStats_.recordSent(timestamp);
                          }
                          // Runs even if the channel is gone, so the sender is not left waiting.
                          if (completion) completion();
                      });
}

void SecureChannel::pauseReceiving() { ++receiveHolds_; }

void SecureChannel::resumeReceiving() {
    queue_.post([weak = weak_from_this()] {
        auto self = weak.lock();
        // A surplus resume stops at the zero test, so the count never goes negative. After two
        // pauses the first resume leaves 1 and returns; the second reaches 0 and reads, provided a
        // read was deferred. If none was, the read under way continues the loop.
        if (!self || self->receiveHolds_ == 0 || --self->receiveHolds_ > 0 || !self->receiveDeferred_) return;
        self->receiveDeferred_ = false;
        self->receiveNext();
    });
}

void SecureChannel::enableVideoAckWindow(int limit, double staleAfterSeconds) {
    videoGate_.enableAckWindow(limit, staleAfterSeconds);
}

}  // namespace kestrune
