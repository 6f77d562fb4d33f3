#pragma once

#include "platform/Net/ServiceAdvertiser.h"
#include "platform/Net/TlsListener.h"
#include "platform/Net/TlsOptions.h"
#include "platform/Runtime/PlatformError.h"
#include "platform/Runtime/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrune {

// Accepts the phone's TLS pre-shared-key connections on one port and announces the service on the
// local network. Every start, cancel and rotate raises the generation; connections and states from a
// listener of an older generation are not passed on (its connections are cancelled at once).
// Everything runs on `queue`: the calls, the platform's callbacks and the delayed rotate step.
class PskListener : public std::enable_shared_from_this<PskListener> {
public:
    static constexpr std::string_view serviceType = "_kestrune._tcp";
    // How long rotate waits for the old listener to report cancelled before starting the new one.
    static constexpr double rotateFallbackSeconds = 1.0;

    using ConnectionHandler = std::function<void(std::shared_ptr<TlsConnection>)>;
    using StateHandler = std::function<void(const ListenerState&)>;
    using Completion = std::function<void(std::optional<PlatformError>)>;
    // Runs a task on the queue after a delay; tests replace it to drive time by hand.
    using Scheduler = std::function<std::shared_ptr<Cancellable>(double seconds, std::function<void()> task)>;

    // advertiser may be null (no announcement); scheduler defaults to queue.after.
    static std::shared_ptr<PskListener> create(std::uint16_t port, std::optional<std::string> serviceName,
                                               SerialQueue& queue, std::shared_ptr<TlsListenerFactory> platform,
                                               std::shared_ptr<ServiceAdvertiser> advertiser = nullptr,
                                               Scheduler scheduler = {});

    // Starts listening with the key. Call it only while no listener runs (rotate replaces one).
    // Throws PlatformError when the platform refuses; nothing is kept then.
    void start(const SecretBytes& psk);
    // Stops listening.
    void cancel();
    // Replaces the running listener by one with the new key; with none running, starts at once and
    // calls completion before returning. Otherwise the new listener starts when the old one reports
    // cancelled, or after rotateFallbackSeconds, whichever comes first.
    void rotate(const SecretBytes& psk, Completion completion = {});

    ConnectionHandler onConnection;
    StateHandler onState;

    std::uint16_t port() const { return port_; }
    const std::optional<std::string>& serviceName() const { return serviceName_; }
    std::int64_t generation() const { return generation_; }
    bool isListening() const { return listener_ != nullptr; }
    // The port the running listener is bound to (differs from port() only when port() is 0).
    std::optional<std::uint16_t> boundPort() const;

private:
    PskListener(std::uint16_t port, std::optional<std::string> serviceName, SerialQueue& queue,
                std::shared_ptr<TlsListenerFactory> platform, std::shared_ptr<ServiceAdvertiser> advertiser,
                Scheduler scheduler);

    std::uint16_t port_;
    std::optional<std::string> serviceName_;
    SerialQueue& queue_;
    std::shared_ptr<TlsListenerFactory> platform_;
    std::shared_ptr<ServiceAdvertiser> advertiser_;
    Scheduler scheduler_;
    std::shared_ptr<TlsListener> listener_;
    std::unique_ptr<ServiceAdvertiser::Advertisement> advertisement_;
    std::int64_t generation_ = 0;
};

}  // namespace kestrune
