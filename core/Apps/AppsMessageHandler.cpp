/*
 * Moves each message through schedule_ to apply(), which answers it with the help of the provider.
 * The provider is made on first need and then kept; its onChange comes back through schedule_ to
 * pushChange(), which sends a list only when it differs from the last one sent. Icon and
 * activation requests are checked against a fresh snapshot, so an id that is not listed never
 * reaches the provider.
 */
#include "core/Apps/AppsMessageHandler.h"

#include "core/Apps/AppsWire.h"
#include "core/Session/LogText.h"
#include "core/Session/Session.h"

#include <algorithm>

namespace kestrune {

AppsMessageHandler::AppsMessageHandler(ProviderFactory makeProvider, Schedule schedule)
    : makeProvider_(std::move(makeProvider)), schedule_(std::move(schedule)) {}

void AppsMessageHandler::handle(const Message& message, Session& session) {
    // The message is copied, but both objects are held weakly: a queued task keeps neither alive
    // and does nothing once either is gone.
    schedule_([weakSelf = weak_from_this(), weakSession = session.weak_from_this(), message] {
        auto self = weakSelf.lock();
        auto session = weakSession.lock();
        if (self && session) self->apply(message, session);
    });
}

std::shared_ptr<RunningAppsProviding> AppsMessageHandler::liveProvider() {
    if (provider_) return provider_;
    // A null result is not remembered as final; the next call asks the factory again.
    provider_ = makeProvider_ ? makeProvider_() : nullptr;
    if (provider_) {
        provider_->onChange = [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            self->schedule_([weak] {
                if (auto self = weak.lock()) self->pushChange();
            });
        };
    }
    return provider_;
}

void AppsMessageHandler::pushChange() {
    auto subscriber = subscriber_.lock();
    if (!subscriber || subscriber->isStopped) return;
    auto provider = liveProvider();
    auto snapshot = provider ? provider->snapshot() : std::vector<AppEntry>{};
    // An empty list still goes out the first time, because lastSent_ is then unset rather than
    // empty.
    if (lastSent_ && *lastSent_ == snapshot) return;
    lastSent_ = snapshot;
    subscriber->send(msg::AppsList{std::move(snapshot)});
}

std::vector<std::string> AppsMessageHandler::runningIds() {
    std::vector<std::string> ids;
    if (auto provider = liveProvider()) {
        for (auto& entry : provider->snapshot()) ids.push_back(std::move(entry.id));
    }
    return ids;
}

void AppsMessageHandler::sendIcons(const std::vector<std::string>& ids, Session& session) {
    const auto running = runningIds();
    for (const auto& id : ids) {
        if (!AppsWire::isValidBundleId(id)) continue;
        std::optional<std::string> png;
        // A valid id that is not running still gets a reply, without an icon. Finding the id in
        // running implies that the provider exists.
        if (std::find(running.begin(), running.end(), id) != running.end()) png = liveProvider()->iconPNG(id);
        // Each icon is a control message of its own, in the order asked for.
        session.send(msg::AppsIcon{id, std::move(png)});
    }
}

void AppsMessageHandler::apply(const Message& message, const std::shared_ptr<Session>& session) {
    if (const auto* subscribe = std::get_if<msg::AppsSubscribe>(&message)) {
        if (!subscribe->on) {
            // A late unsubscribe from a session already replaced must not cut off the present
            // subscriber.
            if (subscriber_.lock() == session) subscriber_.reset();
            return;
        }
        subscriber_ = session;
        // Without this reset, a new subscriber would get nothing while the list equals the one
        // sent before.
        lastSent_.reset();
        pushChange();
    } else if (const auto* request = std::get_if<msg::AppsIconRequest>(&message)) {
        // Ids past the limit are dropped: of 70 requested, the first 64 are looked at.
        const auto count = std::min(request->ids.size(), maxIconIds);
        sendIcons(std::vector<std::string>(request->ids.begin(), request->ids.begin() + static_cast<long>(count)),
                  *session);
    } else if (const auto* activate = std::get_if<msg::AppsActivate>(&message)) {
        if (AppsWire::isValidBundleId(activate->id)) {
            const auto running = runningIds();
            if (std::find(running.begin(), running.end(), activate->id) != running.end() &&
                liveProvider()->activate(activate->id))
                return;
        }
        // Reached alike for an invalid id, an app not in the list and a failed activation.
        session->send(msg::Error{"appNotRunning", std::string(prefixCharacters(activate->id, maxDetailCharacters))});
    }
}

}  // namespace kestrune
