#pragma once

namespace kestrune::tray {

// Asks "Reset pairing?" in a modal alert in front of other windows; true only when "Reset" was chosen.
bool confirmResetPairing();

}  // namespace kestrune::tray
