#pragma once

namespace kestrune {

// What one permission probe found. `unknown`: the probe gave no answer; it never counts as missing.
enum class PermissionStatus { granted, needed, unknown };

}  // namespace kestrune
