#pragma once

#include "app/tray/onboarding/AwayPage.h"
#include "core/Onboarding/OnboardingPage.h"
#include "platform/Net/InterfaceAddresses.h"

#include <memory>

namespace kestrune::tray {

class AppModel;
class OnboardingWindow;

// The onboarding window over the application model, opening on `start`: the monitor's inputs, the
// session, the phone's name, the pairing link and the login item follow the model's changes, and the
// pages' actions reach the model's permissions monitor and its login-item switch.
OnboardingWindow* makeOnboardingWindow(AppModel& model, std::shared_ptr<InterfaceAddresses> addresses,
                                       OnboardingPage start);

// This computer's Tailscale address, read afresh at each call; none without an address source.
AwayPage::AddressSource tailscaleAddressSource(std::shared_ptr<InterfaceAddresses> addresses);

}  // namespace kestrune::tray
