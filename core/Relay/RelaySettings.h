#pragma once

#include "platform/Storage/SettingsStore.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// Whether the relay is used and which relay server to reach. Set outside the application; read when
// the relay controller is created.
struct RelaySettings {
    static constexpr std::string_view enabledKey = "relay.enabled";
    static constexpr std::string_view urlKey = "relay.url";
    // The text before the example URL in the validation hint.
    static constexpr std::string_view urlHint = "Use a wss:// URL with no path, e.g. ";
    static constexpr std::string_view exampleURL = "wss://relay.example.com";

    bool enabled = false;
    std::string url;  // exactly as stored

    static RelaySettings load(const SettingsStore& store);

    // The normalised base URL when enabled, else nothing. The pairing link carries exactly this.
    std::optional<std::string> activeURL() const;
    // Why an enabled relay cannot start, or nothing.
    std::optional<std::string> validationMessage() const;

    bool operator==(const RelaySettings&) const = default;
};

}  // namespace kestrune
