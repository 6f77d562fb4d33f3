#pragma once

#include "core/Access/PairedDeviceList.h"
#include "core/Access/SharingSettings.h"
#include "core/App/AccessModel.h"
#include "core/App/MenuItem.h"
#include "core/Server/SessionServer.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrune {

// The menu's sharing section: the start/stop button, the three sharing switches and the "Paired
// Phones" submenu, described from the access model and the server's state, and the effect of choosing
// each of its rows.
struct SharingMenuSection {
    // The section's action ids; a switch's choice carries its new value, a revoke the phone's key.
    static constexpr const char* startSharing = "startSharing";
    static constexpr const char* stopSharing = "stopSharing";
    static constexpr const char* allowControl = "allowControl";
    static constexpr const char* keepAwake = "keepAwake";
    static constexpr const char* startOnLaunch = "startOnLaunch";
    static constexpr const char* revokePhone = "revokePhone";

    // A date as the user's locale writes it (short date and time).
    using DateText = std::function<std::string(DeviceDate)>;
    // Asks the user to confirm revoking the phone; true to revoke.
    using ConfirmRevoke = std::function<bool(const PairedDevice&)>;

    static std::vector<MenuItem> rows(const SharingSettings& settings, const std::vector<PairedDevice>& devices,
                                      const SessionServer::ServerState& serverState, const DateText& dateText);
    // The "Paired Phones" submenu alone.
    static MenuItem pairedPhones(const std::vector<PairedDevice>& devices, const DateText& dateText);

    // Whether the choice is one of this section's.
    static bool handles(const MenuChoice& choice);
    // Carries out a choice of this section through the model (and its server, while it exists). A
    // revoke names a phone the model lists and asks first; otherwise nothing happens.
    static void perform(const MenuChoice& choice, AccessModel& model, const ConfirmRevoke& confirmRevoke);

    // The revoke confirmation's texts.
    static std::string revokeMessage(const PairedDevice& device);
    static constexpr const char* revokeInformative =
        "If it is connected it is disconnected now. Next time it connects you will be asked to allow it again.";
};

}  // namespace kestrune
