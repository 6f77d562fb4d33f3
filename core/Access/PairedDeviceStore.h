#pragma once

#include "core/Access/PairedDeviceList.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Storage/SettingsStore.h"

#include <memory>
#include <string>

namespace kestrune {

// Where the access controller keeps the paired-device list.
class PairedDeviceStoring {
public:
    virtual ~PairedDeviceStoring() = default;
    virtual PairedDeviceList load() = 0;
    virtual void save(const PairedDeviceList& list) = 0;
};

// The paired-device list as a data value (JSON text) in the user's settings under
// "kestrune.pairedDevices.v1": {"devices":[{"key","name","firstSeen","lastSeen"}...]}, dates in
// seconds since 2001-01-01 UTC.
class SettingsPairedDeviceStore final : public PairedDeviceStoring {
public:
    static constexpr const char* settingsKey = "kestrune.pairedDevices.v1";

    SettingsPairedDeviceStore(std::shared_ptr<SettingsStore> defaults, LogHook log = {});

    // An absent value gives an empty list; an unreadable one an empty list and a log line (the stored
    // value stays until the next save).
    PairedDeviceList load() override;
    void save(const PairedDeviceList& list) override;

    // The stored form, and its reading (throws std::exception with a reason on any error).
    static std::string encode(const PairedDeviceList& list);
    static PairedDeviceList decode(std::string_view text);

private:
    std::shared_ptr<SettingsStore> defaults_;
    LogHook log_;
};

}  // namespace kestrune
