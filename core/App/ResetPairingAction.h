#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrune {

// The menu's "Reset Pairing…": ask first, then replace the pairing secret and put the new QR code in
// front of the user. Each step is handed in, so the order and the log lines can be checked without a UI.
struct ResetPairingAction {
    // Asks the user; true only when "Reset" was chosen.
    std::function<bool()> confirm;
    // Replaces the secret: the new key, or none when there is no server or no new secret.
    std::function<std::optional<std::vector<std::uint8_t>>()> reset;
    std::function<void(std::string_view)> trace;
    std::function<void()> openPairing;

    void run() const;
};

}  // namespace kestrune
