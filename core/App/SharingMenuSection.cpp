#include "core/App/SharingMenuSection.h"

#include <algorithm>

namespace kestrune {

namespace {

SharingMenuRow button(std::string text, SharingMenuAction::Kind kind) {
    SharingMenuRow row;
    row.kind = SharingMenuRow::Kind::button;
    row.text = std::move(text);
    row.action.kind = kind;
    return row;
}

SharingMenuRow toggle(std::string text, bool checked, SharingMenuAction::Kind kind) {
    SharingMenuRow row;
    row.kind = SharingMenuRow::Kind::toggle;
    row.text = std::move(text);
    row.checked = checked;
    row.action.kind = kind;
    row.action.value = !checked;
    return row;
}

SharingMenuRow label(std::string text) {
    SharingMenuRow row;
    row.kind = SharingMenuRow::Kind::label;
    row.text = std::move(text);
    row.enabled = false;
    return row;
}

SharingMenuRow divider() {
    SharingMenuRow row;
    row.kind = SharingMenuRow::Kind::divider;
    row.enabled = false;
    return row;
}

}  // namespace

std::vector<SharingMenuRow> SharingMenuSection::rows(const SharingSettings& settings,
                                                     const std::vector<PairedDevice>& devices,
                                                     const SessionServer::ServerState& serverState,
                                                     const DateText& dateText) {
    using Action = SharingMenuAction::Kind;
    std::vector<SharingMenuRow> out;
    if (serverState.kind == SessionServer::ServerState::Kind::running)
        out.push_back(button("Stop Sharing", Action::stopSharing));
    else
        out.push_back(button("Start Sharing", Action::startSharing));
    out.push_back(toggle("Allow Control from Phone", settings.allowControl, Action::setAllowControl));
    out.push_back(toggle("Keep Computer Awake While Sharing", settings.keepAwake, Action::setKeepAwake));
    out.push_back(toggle("Start Sharing When the App Opens", settings.startOnLaunch, Action::setStartOnLaunch));
    out.push_back(pairedPhones(devices, dateText));
    return out;
}

SharingMenuRow SharingMenuSection::pairedPhones(const std::vector<PairedDevice>& devices, const DateText& dateText) {
    SharingMenuRow menu;
    menu.kind = SharingMenuRow::Kind::submenu;
    menu.text = "Paired Phones";
    if (devices.empty()) {
        menu.submenu.push_back(label("No phones approved yet"));
        return menu;
    }
    auto date = [&](DeviceDate at) { return dateText ? dateText(at) : std::string(); };
    for (const auto& device : devices) {
        SharingMenuRow phone;
        phone.kind = SharingMenuRow::Kind::submenu;
        phone.text = device.name;
        phone.submenu.push_back(label("First connected " + date(device.firstSeen)));
        phone.submenu.push_back(label("Last connected " + date(device.lastSeen)));
        phone.submenu.push_back(divider());
        SharingMenuRow revoke = button("Revoke\u2026", SharingMenuAction::Kind::revoke);
        revoke.action.deviceKey = device.key;
        phone.submenu.push_back(std::move(revoke));
        menu.submenu.push_back(std::move(phone));
    }
    return menu;
}

void SharingMenuSection::perform(const SharingMenuAction& action, AccessModel& model,
                                 const ConfirmRevoke& confirmRevoke) {
    using Action = SharingMenuAction::Kind;
    switch (action.kind) {
        case Action::none:
            return;
        case Action::startSharing:
            if (auto server = model.server()) server->startSharing();
            return;
        case Action::stopSharing:
            if (auto server = model.server()) server->stopSharing();
            return;
        case Action::setAllowControl:
            model.setAllowControl(action.value);
            return;
        case Action::setKeepAwake:
            model.setKeepAwake(action.value);
            return;
        case Action::setStartOnLaunch:
            model.setStartOnLaunch(action.value);
            return;
        case Action::revoke: {
            const auto& devices = model.devices();
            auto found = std::find_if(devices.begin(), devices.end(),
                                      [&](const PairedDevice& device) { return device.key == action.deviceKey; });
            if (found == devices.end() || !confirmRevoke) return;
            PairedDevice device = *found;
            if (!confirmRevoke(device)) return;
            if (auto server = model.server()) server->revoke(device.key);
            return;
        }
    }
}

std::string SharingMenuSection::revokeMessage(const PairedDevice& device) {
    return "Revoke \u201c" + device.name + "\u201d?";
}

}  // namespace kestrune
