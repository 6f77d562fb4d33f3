/*
 * Chains confirm, reset and openPairing, stopping when confirm or reset is unset or declines;
 * trace gets the key's length, not its bytes.
 */
#include "core/App/ResetPairingAction.h"

#include <string>

namespace kestrune {

void ResetPairingAction::run() const {
    if (!confirm || !confirm()) return;
    const auto key = reset ? reset() : std::nullopt;
    if (!key) {
        if (trace) trace("reset pairing: FAILED");
        return;
    }
    if (trace) trace("reset pairing: new secret (" + std::to_string(key->size()) + "B)");
    if (openPairing) openPairing();
}

}  // namespace kestrune
