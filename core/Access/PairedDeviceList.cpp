/*
 * Converts dates to and from the stored form and edits the paired list by value. Each edit returns
 * a new list and leaves the original untouched, so the caller has to assign the result to keep it.
 */
#include "core/Access/PairedDeviceList.h"

#include <algorithm>

namespace kestrune {

namespace {
// Seconds from 1970-01-01 to 2001-01-01, both UTC.
constexpr double referenceOffset = 978307200.0;
}  // namespace

double referenceSeconds(DeviceDate date) { return date.time_since_epoch().count() - referenceOffset; }

// The inverse of referenceSeconds: 0 becomes 978307200 s after 1970, the start of 2001.
DeviceDate dateFromReferenceSeconds(double seconds) {
    return DeviceDate(std::chrono::duration<double>(seconds + referenceOffset));
}

DeviceDate currentDate() { return std::chrono::time_point_cast<std::chrono::duration<double>>(std::chrono::system_clock::now()); }

bool PairedDeviceList::contains(const std::string& key) const {
    return std::any_of(devices.begin(), devices.end(), [&](const PairedDevice& d) { return d.key == key; });
}

PairedDeviceList PairedDeviceList::touching(const std::string& key, const std::string& name, DeviceDate at) const {
    PairedDeviceList out = *this;
    for (auto& device : out.devices) {
        if (device.key != key) continue;
        device.name = name;
        device.lastSeen = at;
    }
    return out;
}

// A phone first seen on day 1 and approved again on day 9 keeps day 1 as firstSeen and gets day 9
// as lastSeen.
PairedDeviceList PairedDeviceList::approving(const std::string& key, const std::string& name, DeviceDate at) const {
    DeviceDate firstSeen = at;
    auto existing = std::find_if(devices.begin(), devices.end(), [&](const PairedDevice& d) { return d.key == key; });
    if (existing != devices.end()) firstSeen = existing->firstSeen;
    // Removing the key first prevents a duplicate and puts the phone at the end.
    PairedDeviceList out = revoking(key);
    out.devices.push_back(PairedDevice{key, name, firstSeen, at});
    return out;
}

PairedDeviceList PairedDeviceList::revoking(const std::string& key) const {
    PairedDeviceList out;
    out.devices.reserve(devices.size());
    for (const auto& device : devices)
        if (device.key != key) out.devices.push_back(device);
    return out;
}

}  // namespace kestrune
