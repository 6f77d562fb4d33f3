#pragma once

#include "core/Access/PairedDeviceList.h"

#include <memory>

class QMessageBox;
class QAbstractButton;

namespace kestrune {

// The question asked before a paired phone is revoked: "Revoke" (first) or "Cancel".
struct RevokeConfirmation {
    // The alert for the phone; its name is shown as plain text.
    static std::unique_ptr<QMessageBox> makeBox(const PairedDevice& device);
    // The box's "Revoke" button.
    static QAbstractButton* revokeButton(QMessageBox& box);
    // Brings the application forward and asks modally; true when "Revoke" was chosen.
    static bool ask(const PairedDevice& device);
};

}  // namespace kestrune
