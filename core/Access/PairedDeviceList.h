#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kestrune {

// A wall-clock instant with sub-second precision.
using DeviceDate = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// Seconds since 2001-01-01 00:00:00 UTC, the form dates take in the stored device list.
double referenceSeconds(DeviceDate date);
DeviceDate dateFromReferenceSeconds(double seconds);
DeviceDate currentDate();

// A phone the user allowed and asked to remember, under its device key.
struct PairedDevice {
    std::string key;   // 64 lowercase hexadecimal digits; also its identity
    std::string name;  // the device name it last sent
    DeviceDate firstSeen;
    DeviceDate lastSeen;

    const std::string& id() const { return key; }
    bool operator==(const PairedDevice&) const = default;
};

// The remembered phones in order of approval, the most recently approved last.
struct PairedDeviceList {
    std::vector<PairedDevice> devices;

    bool contains(const std::string& key) const;
    // The list with every device of that key renamed and seen at the given time; unchanged when absent.
    PairedDeviceList touching(const std::string& key, const std::string& name, DeviceDate at) const;
    // The list with the device added, or moved to the end keeping its first-seen date.
    PairedDeviceList approving(const std::string& key, const std::string& name, DeviceDate at) const;
    // The list without that key.
    PairedDeviceList revoking(const std::string& key) const;

    bool operator==(const PairedDeviceList&) const = default;
};

}  // namespace kestrune
