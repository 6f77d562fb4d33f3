#pragma once

#include "core/Channel/SessionChannel.h"
#include "core/Channel/VideoPipelineStats.h"
#include "core/Channel/VideoSendGate.h"
#include "core/Protocol/Frame.h"
#include "core/Protocol/Message.h"
#include "platform/Net/TlsConnection.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Runtime/SerialQueue.h"

#include <functional>
#include <memory>
#include <string>

namespace kestrune {

// One accepted TLS connection from the phone: checks what was negotiated, cuts the received bytes into
// frames, decodes control messages, and hands messages and media frames to its owner. Writes go out
// through the connection's one bounded write queue; video frames pass the send gate first.
//
// The state handler and the receive loop run on `queue`, so onState, onControl and onMedia are called
// there. send, sendRaw and sendMedia may be called from any thread; their completions run on `queue`.
class SecureChannel final : public SessionChannel, public std::enable_shared_from_this<SecureChannel> {
public:
    struct ChannelState {
        enum class Kind { failed, connecting, ready, closed };
        Kind kind = Kind::connecting;
        std::string reason;  // failed only

        static ChannelState failed(std::string reason) { return {Kind::failed, std::move(reason)}; }
        static ChannelState connecting() { return {Kind::connecting, {}}; }
        static ChannelState ready() { return {Kind::ready, {}}; }
        static ChannelState closed() { return {Kind::closed, {}}; }
        bool operator==(const ChannelState&) const = default;
    };

    using Completion = std::function<void()>;

    static constexpr std::size_t maxReadLength = 524288;
    static constexpr std::string_view negotiationFailure = "peer did not negotiate krlink authenticated encryption";

    // Builds the channel and installs its state handler on the connection; does not start it.
    static std::shared_ptr<SecureChannel> create(std::shared_ptr<TlsConnection> connection, SerialQueue& queue);

    // The trace of every channel, set once by the application.
    static void setTrace(LogHook hook);

    // Starts the connection on the queue.
    void start();
    // Cancels the connection.
    void stop();

    // Writes bytes that are already framed, as one complete message. The completion runs once the write
    // was processed, successful or not.
    void sendRaw(OutgoingMessage bytes, Completion completion = {}, WriteClass writeClass = WriteClass::control);
    void sendRaw(std::vector<std::uint8_t> bytes, Completion completion = {},
                 WriteClass writeClass = WriteClass::control);
    // Encodes and writes one control message; an encoding failure drops it silently.
    void send(const Message& message) override;
    // Writes one media frame (header and body, the body not copied). Video frames are recorded in the
    // statistics and pass the send gate; a refused frame runs the completion at once and is not written.
    void sendMedia(Frame frame, Completion completion = {});

    // SessionChannel
    void cancel() override { stop(); }
    void enableVideoAckWindow(int limit, double staleAfterSeconds) override;
    void pauseReceiving() override;
    void resumeReceiving() override;

    const std::shared_ptr<TlsConnection>& connection() const { return connection_; }
    // The queue the connection, the state handler and the receive loop run on.
    SerialQueue& queue() const { return queue_; }
    VideoSendGate& videoGate() { return videoGate_; }
    VideoPipelineStats& videoStats() { return videoStats_; }

    std::function<void(const ChannelState&)> onState;
    // Each message is handed over to be kept or moved on.
    std::function<void(Message&&)> onControl;
    std::function<void(Frame)> onMedia;
    // The session server's log hook: undecodable control frames are reported here.
    LogHook log;

private:
    SecureChannel(std::shared_ptr<TlsConnection> connection, SerialQueue& queue);

    void handleState(const ConnectionState& state);
    void checkNegotiation();
    void receiveNext();
    void handleReceive(std::span<const std::uint8_t> data, bool complete, const std::optional<std::string>& error);
    void report(const ChannelState& state);

    std::shared_ptr<TlsConnection> connection_;
    FrameAccumulator accumulator_;
    VideoSendGate videoGate_;
    VideoPipelineStats videoStats_;
    SerialQueue& queue_;
    bool failedReported_ = false;
    bool closedReported_ = false;
    int receiveHolds_ = 0;       // pauseReceiving calls not yet resumed
    bool receiveDeferred_ = false;  // a read was due while held
};

}  // namespace kestrune
