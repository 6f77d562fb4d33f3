#pragma once

#include "core/Access/PairedDeviceList.h"
#include "core/Access/SharingSettings.h"
#include "core/App/AccessModel.h"
#include "core/Server/SessionServer.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrune {

// What choosing a row of the sharing section does.
struct SharingMenuAction {
    enum class Kind { none, startSharing, stopSharing, setAllowControl, setKeepAwake, setStartOnLaunch, revoke };
    Kind kind = Kind::none;
    bool value = false;     // the switch's new value
    std::string deviceKey;  // the phone to revoke

    bool operator==(const SharingMenuAction&) const = default;
};

// One row of the sharing section, as the menu renders it.
struct SharingMenuRow {
    enum class Kind { button, toggle, label, divider, submenu };
    Kind kind = Kind::button;
    std::string text;
    bool enabled = true;
    bool checked = false;  // toggles only
    SharingMenuAction action;
    std::vector<SharingMenuRow> submenu;

    bool operator==(const SharingMenuRow&) const = default;
};

// The menu's sharing section: the start/stop button, the three sharing switches and the "Paired
// Phones" submenu, described from the access model and the server's state, and the effect of each row.
struct SharingMenuSection {
    // A date as the user's locale writes it (short date and time).
    using DateText = std::function<std::string(DeviceDate)>;
    // Asks the user to confirm revoking the phone; true to revoke.
    using ConfirmRevoke = std::function<bool(const PairedDevice&)>;

    static std::vector<SharingMenuRow> rows(const SharingSettings& settings, const std::vector<PairedDevice>& devices,
                                            const SessionServer::ServerState& serverState, const DateText& dateText);
    // The "Paired Phones" submenu alone.
    static SharingMenuRow pairedPhones(const std::vector<PairedDevice>& devices, const DateText& dateText);

    // Carries out a row's action through the model (and its server, when it still exists). A revoke
    // asks first and names a phone the model lists; otherwise it does nothing.
    static void perform(const SharingMenuAction& action, AccessModel& model, const ConfirmRevoke& confirmRevoke);

    // The revoke confirmation's texts.
    static std::string revokeMessage(const PairedDevice& device);
    static constexpr const char* revokeInformative =
        "If it is connected it is disconnected now. Next time it connects you will be asked to allow it again.";
};

}  // namespace kestrune
