#pragma once

#include "core/Access/PairedDeviceList.h"
#include "core/Access/SharingSettings.h"
#include "core/App/SharingServer.h"

#include <functional>
#include <memory>
#include <vector>

namespace kestrune {

// The sharing switches and the approved phones as the menu shows and edits them. Lives on the main
// thread: every member is used there only. A flipped switch is saved at once and passed on to the
// server, which the model holds weakly.
class AccessModel {
public:
    // Loads the switches from the user's settings.
    explicit AccessModel(std::shared_ptr<SettingsStore> defaults);

    const SharingSettings& settings() const { return settings_; }
    const std::vector<PairedDevice>& devices() const { return devices_; }

    // Takes the server (held weakly), reads its approved phones and hands it the two live switches.
    void attach(const std::shared_ptr<SharingServer>& server);
    // The attached server while it exists.
    std::shared_ptr<SharingServer> server() const { return server_.lock(); }

    void setAllowControl(bool allowed);
    void setKeepAwake(bool on);
    // Only saved: it counts at the next launch, and the server never hears of it.
    void setStartOnLaunch(bool on);
    // The access controller's new list of approved phones.
    void setDevices(std::vector<PairedDevice> devices);

    // Called after any field changed, on the main thread.
    std::function<void()> onChanged;

private:
    void save(SharingSettings settings);

    SharingSettingsStore store_;
    SharingSettings settings_;
    std::vector<PairedDevice> devices_;
    std::weak_ptr<SharingServer> server_;
};

}  // namespace kestrune
