#pragma once

#include <string>

namespace kestrune::InputSourceId {

// The identifier the phone is told for an XKB layout and variant: the familiar input-source id of the
// same layout where one plainly matches (the phone's key maps know those), else
// "org.xkb.layout.<layout>" with ".<variant>" when there is one.
std::string forLayout(const std::string& layout, const std::string& variant);

}  // namespace kestrune::InputSourceId
