/*
 * Builds a message box on the stack, blocks in its own event loop until a button is chosen, and
 * reports the choice as a bool.
 */
#include "app/tray/menu/ResetPairingAlert.h"

#include <QMessageBox>
#include <QPushButton>

namespace kestrune::tray {

bool confirmResetPairing() {
    QMessageBox alert;
    alert.setObjectName(QStringLiteral("resetPairingAlert"));
    alert.setText(QStringLiteral("Reset pairing?"));
    alert.setInformativeText(QStringLiteral("The stored pairing secret is deleted and a new one is generated. Your "
                                            "paired phone will need to scan the new QR code."));
    QPushButton* reset = alert.addButton(QStringLiteral("Reset"), QMessageBox::AcceptRole);
    QPushButton* cancel = alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Enter confirms the reset, while Escape or closing the alert counts as Cancel and so returns
    // false.
    alert.setDefaultButton(reset);
    alert.setEscapeButton(cancel);
    alert.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    alert.show();
    alert.raise();
    alert.activateWindow();
    alert.exec();
    return alert.clickedButton() == reset;
}

}  // namespace kestrune::tray
