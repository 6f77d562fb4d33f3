#pragma once

#include "core/Access/PairedDeviceList.h"

#include <string>

namespace kestrune {

// A paired phone's date as the user's locale writes a short date and time, in local time.
std::string deviceDateText(DeviceDate date);

}  // namespace kestrune
