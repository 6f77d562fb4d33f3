#pragma once

#include "core/Onboarding/OnboardingStep.h"

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace kestrune::tray {

// What the onboarding window asks of the rest of the application: the permissions monitor's actions,
// the application model's login-item switch, this computer's Tailscale address and closing the window. An empty hook does nothing (or, for the address, finds none).
struct OnboardingHooks {
    // Poll the permissions every second (true, while the window is on screen) or every ten (false).
    std::function<void(bool fast)> startPolling;
    // Read the probes again; a true session flag marks the phone as paired.
    std::function<void(std::optional<bool> sessionConnected)> refresh;
    // Run a setup step's request: prompt, open its settings, read again.
    std::function<void(OnboardingStep step)> request;
    // Quit the application and start it again.
    std::function<void()> relaunch;
    // Start the desktop-sound permission request.
    std::function<void()> requestMacSound;
    // The user flipped the login-item switch.
    std::function<void(bool on)> setLoginItem;
    // This computer's Tailscale address, if it has one.
    std::function<std::optional<std::string>()> tailscaleAddress;
    // Makes the pairing page's QR card at the given size; empty: a PairingQRCard that setPairingLink feeds.
    std::function<QWidget*(int qrSize)> makeQrCard;
    // The user finished onboarding ("Done"): close the window.
    std::function<void()> onFinish;
};

}  // namespace kestrune::tray
