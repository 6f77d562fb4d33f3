#pragma once

#include "platform/Storage/SettingsStore.h"

#include <memory>

namespace kestrune {

// The user's three sharing switches.
struct SharingSettings {
    bool allowControl = true;   // the phone may inject input and run actions
    bool keepAwake = true;      // keep this computer awake while a phone is connected
    bool startOnLaunch = true;  // start sharing when the application starts

    static SharingSettings defaults() { return {}; }

    SharingSettings with(bool SharingSettings::*field, bool value) const {
        SharingSettings copy = *this;
        copy.*field = value;
        return copy;
    }
    SharingSettings withAllowControl(bool value) const { return with(&SharingSettings::allowControl, value); }
    SharingSettings withKeepAwake(bool value) const { return with(&SharingSettings::keepAwake, value); }
    SharingSettings withStartOnLaunch(bool value) const { return with(&SharingSettings::startOnLaunch, value); }

    bool operator==(const SharingSettings&) const = default;
};

// The sharing switches as three booleans in the user's settings; a switch never saved reads as true.
class SharingSettingsStore {
public:
    static constexpr const char* allowControlKey = "kestrune.sharing.allowControl";
    static constexpr const char* keepAwakeKey = "kestrune.sharing.keepAwake";
    static constexpr const char* startOnLaunchKey = "kestrune.sharing.startOnLaunch";

    explicit SharingSettingsStore(std::shared_ptr<SettingsStore> defaults) : defaults_(std::move(defaults)) {}

    SharingSettings load() const;
    // False when the settings could not be made persistent.
    bool save(const SharingSettings& settings);

private:
    std::shared_ptr<SettingsStore> defaults_;
};

}  // namespace kestrune
