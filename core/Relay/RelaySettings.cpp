/*
 * Reads the stored relay switch and address, and works out either a usable base URL or a message
 * for the user. Both answers rest on the same URL check, so an enabled relay has exactly one of
 * them and a disabled relay has neither.
 */
#include "core/Relay/RelaySettings.h"

#include "core/Relay/RelayProtocol.h"

namespace kestrune {

RelaySettings RelaySettings::load(const SettingsStore& store) {
    RelaySettings settings;
    settings.enabled = store.boolValue(std::string(enabledKey));
    settings.url = store.string(std::string(urlKey)).value_or("");
    return settings;
}

std::optional<std::string> RelaySettings::activeURL() const {
    if (!enabled) return std::nullopt;
    return RelayProtocol::normalizedBaseURL(url);
}

std::optional<std::string> RelaySettings::validationMessage() const {
    if (!enabled) return std::nullopt;
    std::string_view text = url;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // A blank entry gets its own prompt; other unusable text gets the hint.
    if (text.empty()) return std::string("Enter your relay URL.");
    if (!RelayProtocol::normalizedBaseURL(url)) return std::string(urlHint) + std::string(exampleURL);
    return std::nullopt;
}

}  // namespace kestrune
