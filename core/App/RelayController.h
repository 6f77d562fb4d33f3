#pragma once

#include "core/App/PostToMain.h"
#include "core/App/RelayLinkDriving.h"
#include "core/Relay/RelaySettings.h"
#include "platform/Runtime/LogHook.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// The application's owner of the relay link: holds the relay settings (read once) and the pairing
// secret, runs the link when the relay is enabled with a usable URL and a secret is known, and turns
// the link's state into a status text and an online flag. Lives on the main thread; the link's states
// reach it through post.
class RelayController : public std::enable_shared_from_this<RelayController> {
public:
    struct Options {
        std::function<std::shared_ptr<RelayLinkDriving>(uint16_t localPort)> makeLink;
        PostToMain post;
        LogHook log;  // the link's lines, unchanged
    };

    static constexpr const char* offStatus = "Off";

    // Reads the relay settings from the user's settings now.
    static std::shared_ptr<RelayController> create(const SettingsStore& defaults, Options options);

    const RelaySettings& settings() const { return settings_; }
    const std::string& status() const { return status_; }
    bool online() const { return online_; }

    // Takes the pairing secret and the listener's port; the first call makes the link. Starts or stops
    // the link as the settings and the secret say.
    void attach(std::vector<uint8_t> secret, uint16_t port);

    // The status text of a link state.
    static std::string statusText(const RelayLinkState& state, const RelaySettings& settings);

    // Called after status or online changed, on the main thread.
    std::function<void()> onChanged;

private:
    RelayController(RelaySettings settings, Options options);
    void restart();
    void render(const RelayLinkState& state);

    Options options_;
    RelaySettings settings_;
    std::string status_ = offStatus;
    bool online_ = false;
    std::shared_ptr<RelayLinkDriving> link_;
    std::optional<std::vector<uint8_t>> secret_;
};

}  // namespace kestrune
