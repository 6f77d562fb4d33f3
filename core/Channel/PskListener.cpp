/*
 * Keeps a current TLS listener and swaps it when the key changes. start() makes the listener,
 * announces it, ties its callbacks to the new generation and only then starts it. cancel() and
 * rotate() raise the generation first, so callbacks still on their way from the old listener are
 * recognised as outdated. With a listener running, rotate() leaves the restart to a step shared by
 * the cancelled report and a timer.
 */
#include "core/Channel/PskListener.h"

#include "core/Channel/KRTLS.h"

namespace kestrune {

std::shared_ptr<PskListener> PskListener::create(std::uint16_t port, std::optional<std::string> serviceName,
                                                 SerialQueue& queue, std::shared_ptr<TlsListenerFactory> platform,
                                                 std::shared_ptr<ServiceAdvertiser> advertiser, Scheduler scheduler) {
    return std::shared_ptr<PskListener>(new PskListener(port, std::move(serviceName), queue, std::move(platform),
                                                        std::move(advertiser), std::move(scheduler)));
}

PskListener::PskListener(std::uint16_t port, std::optional<std::string> serviceName, SerialQueue& queue,
                         std::shared_ptr<TlsListenerFactory> platform, std::shared_ptr<ServiceAdvertiser> advertiser,
                         Scheduler scheduler)
    : port_(port),
      serviceName_(std::move(serviceName)),
      queue_(queue),
      platform_(std::move(platform)),
      advertiser_(std::move(advertiser)),
      scheduler_(std::move(scheduler)) {
    if (!scheduler_) {
        // The default scheduler, like queue_, refers to the caller's queue, which must therefore
        // outlive this object.
        scheduler_ = [&queue](double seconds, std::function<void()> task) {
            return queue.after(seconds, std::move(task));
        };
    }
}

std::optional<std::uint16_t> PskListener::boundPort() const {
    if (!listener_) return std::nullopt;
    return listener_->port();
}

void PskListener::start(const SecretBytes& psk) {
    const std::int64_t g = ++generation_;
    // The new objects stay local until both are made, so an exception from makeListener or
    // advertise leaves the members as they were, apart from the raised generation.
    std::shared_ptr<TlsListener> listener = platform_->makeListener(port_, KRTLS::listenerParameters(psk), queue_);

    std::unique_ptr<ServiceAdvertiser::Advertisement> advertisement;
    if (serviceName_ && advertiser_) {
        // Announces the port really bound, which port_ does not tell when it is 0.
        advertisement = advertiser_->advertise(*serviceName_, std::string(serviceType), listener->port());
    }

    std::weak_ptr<PskListener> weak = weak_from_this();
    listener->setNewConnectionHandler([weak, g](std::shared_ptr<TlsConnection> connection) {
        auto self = weak.lock();
        if (self && self->generation_ == g) {
            if (self->onConnection) self->onConnection(std::move(connection));
        } else {
            connection->cancel();
        }
    });
    listener->setStateHandler([weak, g](const ListenerState& state) {
        auto self = weak.lock();
        if (self && self->generation_ == g && self->onState) self->onState(state);
    });

    listener_ = std::move(listener);
    advertisement_ = std::move(advertisement);
    listener_->start();
}

void PskListener::cancel() {
    ++generation_;
    if (listener_) listener_->cancel();
    listener_.reset();
    advertisement_.reset();
}

void PskListener::rotate(const SecretBytes& psk, Completion completion) {
    if (!listener_) {
        try {
            start(psk);
        } catch (const PlatformError& error) {
            if (completion) completion(error);
            return;
        }
        // Called outside the try block, so that a PlatformError thrown by completion itself is not
        // reported as a failed start.
        if (completion) completion(std::nullopt);
        return;
    }

    ++generation_;
    std::shared_ptr<TlsListener> old = std::move(listener_);
    listener_.reset();
    advertisement_.reset();

    // Starts the new listener at most once, and only while this object exists.
    auto ran = std::make_shared<bool>(false);
    // All copies of step share ran. If the cancelled report comes after 0.2 s, it starts the
    // listener, and the timer at 1 s finds ran true and does nothing.
    std::weak_ptr<PskListener> weak = weak_from_this();
    auto step = [weak, ran, psk, completion = std::move(completion)] {
        if (*ran) return;
        *ran = true;
        auto self = weak.lock();
        // With the object gone there is nothing to start, and completion is not called.
        if (!self) return;
        try {
            self->start(psk);
        } catch (const PlatformError& error) {
            if (completion) completion(error);
            return;
        }
        if (completion) completion(std::nullopt);
    };

    // Both handlers are replaced before cancel(), so even a cancelled report delivered during that
    // call reaches step. The handlers from start() would drop it because of their older
    // generation.
    old->setStateHandler([step](const ListenerState& state) {
        if (state.kind == ListenerState::Kind::cancelled) step();
    });
    old->setNewConnectionHandler([](std::shared_ptr<TlsConnection> connection) { connection->cancel(); });
    old->cancel();
    // The timer covers the case that the cancelled report is late or never comes.
    scheduler_(rotateFallbackSeconds, step);
}

}  // namespace kestrune
