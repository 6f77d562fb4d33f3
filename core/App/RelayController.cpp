/*
 * Decides whether the relay link runs and turns its states into what the interface shows. attach
 * stores the secret, makes the link if there is none and ends in restart, which weighs settings
 * and secret. States come back through options_.post to render, which updates both fields before
 * calling onChanged.
 */
#include "core/App/RelayController.h"

#include "core/Relay/RelayProtocol.h"

#include <cmath>

namespace kestrune {

std::shared_ptr<RelayController> RelayController::create(const SettingsStore& defaults, Options options) {
    return std::shared_ptr<RelayController>(new RelayController(RelaySettings::load(defaults), std::move(options)));
}

RelayController::RelayController(RelaySettings settings, Options options)
    : options_(std::move(options)), settings_(std::move(settings)) {}

void RelayController::attach(std::vector<uint8_t> secret, uint16_t port) {
    secret_ = std::move(secret);
    // Later calls replace the secret but keep the link, so their port is not used. If makeLink
    // gave nothing, the next call tries again.
    if (!link_ && options_.makeLink) {
        link_ = options_.makeLink(port);
        if (link_) {
            link_->setLog(options_.log);
            std::weak_ptr<RelayController> weak = weak_from_this();
            // Set before restart, so the first state after a start has a receiver.
            link_->setOnState([weak, post = options_.post](const RelayLinkState& state) {
                if (!post) return;
                post([weak, state] {
                    if (auto self = weak.lock()) self->render(state);
                });
            });
        }
    }
    restart();
}

void RelayController::restart() {
    if (!link_) return;
    auto url = settings_.enabled ? RelayProtocol::normalizedBaseURL(settings_.url) : std::nullopt;
    if (url && secret_)
        link_->start(*url, *secret_);
    else
        link_->stop();
}

void RelayController::render(const RelayLinkState& state) {
    online_ = state.kind == RelayLinkState::Kind::online;
    status_ = statusText(state, settings_);
    if (onChanged) onChanged();
}

std::string RelayController::statusText(const RelayLinkState& state, const RelaySettings& settings) {
    switch (state.kind) {
        case RelayLinkState::Kind::off:
            // While off, a validation message about the settings takes the place of "Off".
            return settings.validationMessage().value_or(offStatus);
        case RelayLinkState::Kind::connecting:
            return "Connecting to relay\u2026";
        case RelayLinkState::Kind::online:
            return "Reachable from anywhere";
        case RelayLinkState::Kind::waiting: {
            // Whole seconds, the fraction cut off; a wait that is not a sane number reads as 0.
            double wait = std::isfinite(state.retryIn) && state.retryIn > 0 ? std::floor(state.retryIn) : 0;
            // Capped before the cast, since converting a double beyond the range of long long is
            // undefined. A retryIn of 4.9 reads "4s", and -2 or NaN reads "0s".
            wait = std::min(wait, 1e9);
            return state.reason + " \u2014 retrying in " + std::to_string(static_cast<long long>(wait)) + "s";
        }
    }
    return offStatus;
}

}  // namespace kestrune
