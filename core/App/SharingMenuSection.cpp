/*
 * Describes the sharing rows as plain data and carries out the choices that come back from them.
 * rows puts action ids into the items, handles recognises the same ids in a MenuChoice, and
 * perform acts on them. Nothing is kept between calls. Start, stop and revoke go to the model's
 * server, the switches to the model's setters.
 */
#include "core/App/SharingMenuSection.h"

#include <algorithm>
#include <string_view>

namespace kestrune {

std::vector<MenuItem> SharingMenuSection::rows(const SharingSettings& settings,
                                               const std::vector<PairedDevice>& devices,
                                               const SessionServer::ServerState& serverState,
                                               const DateText& dateText) {
    std::vector<MenuItem> out;
    // Any state other than running offers Start Sharing.
    if (serverState.kind == SessionServer::ServerState::Kind::running)
        out.push_back(MenuItem::button("Stop Sharing", stopSharing));
    else
        out.push_back(MenuItem::button("Start Sharing", startSharing));
    out.push_back(MenuItem::toggle("Allow Control from Phone", allowControl, settings.allowControl));
    out.push_back(MenuItem::toggle("Keep Computer Awake While Sharing", keepAwake, settings.keepAwake));
    out.push_back(MenuItem::toggle("Start Sharing When the App Opens", startOnLaunch, settings.startOnLaunch));
    out.push_back(pairedPhones(devices, dateText));
    return out;
}

MenuItem SharingMenuSection::pairedPhones(const std::vector<PairedDevice>& devices, const DateText& dateText) {
    std::vector<MenuItem> phones;
    if (devices.empty()) phones.push_back(MenuItem::textLine("No phones approved yet"));
    // Without a dateText the lines keep their label and show no date.
    auto date = [&](DeviceDate at) { return dateText ? dateText(at) : std::string(); };
    for (const auto& device : devices) {
        MenuItem revoke = MenuItem::button("Revoke\u2026", revokePhone);
        // The key travels with the choice, so perform finds the right phone even when two share a
        // name.
        revoke.argument = device.key;
        phones.push_back(MenuItem::submenu(device.name, {MenuItem::textLine("First connected " + date(device.firstSeen)),
                                                         MenuItem::textLine("Last connected " + date(device.lastSeen)),
                                                         MenuItem::separatorLine(), std::move(revoke)}));
    }
    return MenuItem::submenu("Paired Phones", std::move(phones));
}

bool SharingMenuSection::handles(const MenuChoice& choice) {
    // Comparing as string_view compares the text, not the pointers. A new action id has to be
    // added both here and in perform.
    for (std::string_view id : {startSharing, stopSharing, allowControl, keepAwake, startOnLaunch, revokePhone})
        if (choice.action == id) return true;
    return false;
}

void SharingMenuSection::perform(const MenuChoice& choice, AccessModel& model, const ConfirmRevoke& confirmRevoke) {
    const std::string& action = choice.action;
    if (action == startSharing) {
        if (auto server = model.server()) server->startSharing();
    } else if (action == stopSharing) {
        if (auto server = model.server()) server->stopSharing();
    } else if (action == allowControl) {
        model.setAllowControl(choice.checked);
    } else if (action == keepAwake) {
        model.setKeepAwake(choice.checked);
    } else if (action == startOnLaunch) {
        model.setStartOnLaunch(choice.checked);
    } else if (action == revokePhone) {
        const auto& devices = model.devices();
        auto found = std::find_if(devices.begin(), devices.end(),
                                  [&](const PairedDevice& device) { return device.key == choice.argument; });
        // A phone that has left the list since the menu was built is not found, and without a way
        // to ask nothing is revoked.
        if (found == devices.end() || !confirmRevoke) return;
        // Copied because devices refers to the model's own list, which could change while the user
        // is being asked.
        PairedDevice device = *found;
        if (!confirmRevoke(device)) return;
        // The server is fetched after the answer, since it may have gone in the meantime.
        if (auto server = model.server()) server->revoke(device.key);
    }
}

std::string SharingMenuSection::revokeMessage(const PairedDevice& device) {
    return "Revoke \u201c" + device.name + "\u201d?";
}

}  // namespace kestrune
