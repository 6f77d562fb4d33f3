#pragma once

#include <string>

namespace kestrune {

// The verification code as the approval panel shows it: six characters as two groups of three with one
// space between; any other length unchanged.
inline std::string approvalCodeText(const std::string& code) {
    if (code.size() != 6) return code;
    return code.substr(0, 3) + " " + code.substr(3);
}

}  // namespace kestrune
